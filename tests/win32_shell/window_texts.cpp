// window-texts TITLE: prints the text of every window inside the top-level window titled TITLE,
// one line each (UTF-8), so that a test can read what a dialog of another process shows.
// Exit status 1 when no such window exists.

#include <windows.h>

#include <cstdio>
#include <string>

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
  if (argc != 2) {
    std::fputs("usage: window-texts TITLE\n", stderr);
    return 2;
  }
  HWND dialog = FindWindowW(nullptr, argv[1]);
  if (!dialog) return 1;
  EnumChildWindows(dialog, print_text, 0);
  return 0;
}
