/*
 * Reports the missing WebView2 runtime in a task dialog with a clickable link, or in a plain
 * message box where that dialog is unavailable or fails. The dialog does not open links itself: it
 * reports a click to on_dialog_event(), which passes the address to the shell.
 */
#include "shell/win32/missing_runtime_dialog.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include "platform/win32/system_function.h"

namespace ventrel {
namespace {

// A macro, since the address is joined to the neighbouring string literals at compile time, as
// link target and as visible text.
#define VENTREL_RUNTIME_DOWNLOAD L"https://go.microsoft.com/fwlink/p/?LinkId=2124703"

constexpr const wchar_t* dialog_text =
    L"Could not find the WebView2 Runtime.\n"
    L"\n"
    L"Make sure it is installed or download it from <a href=\"" VENTREL_RUNTIME_DOWNLOAD L"\">" VENTREL_RUNTIME_DOWNLOAD
    L"</a>\n"
    L"\n"
    L"You may have it installed on another user account, but it is not available for this one.";

// For a system without the version 6 common controls: the same words without the link markup.
constexpr const wchar_t* plain_text =
    L"Could not find the WebView2 Runtime.\n"
    L"\n"
    L"Make sure it is installed or download it from " VENTREL_RUNTIME_DOWNLOAD L"\n"
    L"\n"
    L"You may have it installed on another user account, but it is not available for this one.";

// For a clicked link, lparam points to its href text. S_OK is also the answer to every other
// notification, and for a pressed button it lets the dialog close.
HRESULT CALLBACK on_dialog_event(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
  if (notification == TDN_HYPERLINK_CLICKED) {
    ShellExecuteW(nullptr, nullptr, reinterpret_cast<const wchar_t*>(lparam), nullptr, nullptr, SW_SHOWNORMAL);
  }
  return S_OK;
}

}  // namespace

void show_missing_runtime_dialog() {
  using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
  // Version 6 through the manifest's dependency; the activation context picks it over System32's.
  const auto task_dialog = win32::system_function<TaskDialogIndirectFn>(L"comctl32.dll", "TaskDialogIndirect");
  if (task_dialog) {
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    config.hwndParent = nullptr;
    // The first flag makes the <a> markup a link; the second lets Esc close the dialog.
    config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = L"Error";
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszContent = dialog_text;
    config.pfCallback = on_dialog_event;
    // Returns only if the dialog was really shown, so the user gets exactly one of the two
    // messages.
    if (SUCCEEDED(task_dialog(&config, nullptr, nullptr, nullptr))) return;
  }
  MessageBoxW(nullptr, plain_text, L"Error", MB_OK | MB_ICONERROR);
}

}  // namespace ventrel
