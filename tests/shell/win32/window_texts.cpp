// window-texts TITLE [--ok]: prints the text of every window inside the dialog titled TITLE, one
// line each (UTF-8), so that a test can read what a dialog of another process shows; with --ok,
// then presses its OK button. Exit status 1 when no such dialog exists.

#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/win32/wide.h"

namespace {

BOOL CALLBACK print_text(HWND window, LPARAM) {
  const int length = GetWindowTextLengthW(window);
  if (length > 0) {
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), length + 1)));
    std::string line = ventrel::from_wide(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool press_ok = argc == 3 && std::wstring_view(argv[2]) == L"--ok";
  if (argc != 2 && !press_ok) {
    std::fputs("usage: window-texts TITLE [--ok]\n", stderr);
    return 2;
  }
  // Dialogs only (message boxes and task dialogs): a main window may bear the same title.
  HWND dialog = FindWindowW(L"#32770", argv[1]);
  if (!dialog) return 1;
  EnumChildWindows(dialog, print_text, 0);
  std::fflush(stdout);
  if (press_ok) PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return 0;
}
