#pragma once

// The Windows window's own dialogs, each modal over `owner` and returning once the user has
// answered: the box a start-up failure ends in, the page's message and confirm boxes, and the file
// or folder picker. (The missing-runtime dialog, shown before any window exists, has a file of its
// own.)

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/backend.h"

namespace ventrel {

// What failed while the window and its web view were being made, with the system's code.
struct StartFailure {
  std::string what;
  HRESULT code;

  // The system's text for the code, then the code in hex as Microsoft's documentation lists it.
  std::string system_text() const;
  std::string line() const { return what + ": " + system_text(); }
};

// The calling thread's last error as an HRESULT; E_FAIL when it holds none.
HRESULT last_error_code();

// The box a start-up failure ends in: a window that never shows, or a page that cannot be brought
// back, is never left without a word.
void show_start_failure(HWND owner, const std::string& title, const StartFailure& failure);

// MB_OK or MB_OKCANCEL with the icon of the options' kind; answers the button pressed (IDOK, IDCANCEL).
int show_message_box(HWND owner, const MessageOptions& options, UINT buttons);

// The chosen files or folders; nothing when the user cancelled or the dialog could not open.
std::optional<std::vector<std::string>> show_open_dialog(HWND owner, const OpenDialogOptions& options);

}  // namespace ventrel
