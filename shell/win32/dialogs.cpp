/*
 * Shows the window's modal boxes and file picker, turning the program's UTF-8 strings into wide
 * ones on the way in and chosen paths back on the way out. Failures are carried as an HRESULT,
 * which system_text() turns into readable text for the start-up failure box. The picker is a COM
 * object, so COM must be initialised on the calling thread.
 */
#include "shell/win32/dialogs.h"

#include <shobjidl.h>

#include <cstdio>

#include "platform/win32/wide.h"
#include "shell/win32/com.h"

namespace ventrel {

std::string StartFailure::system_text() const {
  wchar_t buffer[1024];
  // IGNORE_INSERTS leaves placeholders such as %1 as they are, since no arguments are passed for
  // them.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(code), 0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  // System messages end in a line break, which would split the text from the code appended below.
  while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' || buffer[length - 1] == L' ')) {
    --length;
  }
  char hex[16];
  // Eight digits with leading zeros: E_FAIL gives 0x80004005.
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  const std::string text = length > 0 ? from_wide(std::wstring_view(buffer, length)) : std::string("unknown error");
  return text + " (HRESULT " + hex + ")";
}

HRESULT last_error_code() {
  const DWORD error = GetLastError();
  // Error 5 becomes 0x80070005. Zero would convert to S_OK and make a failure look like success,
  // hence E_FAIL.
  return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

void show_start_failure(HWND owner, const std::string& title, const StartFailure& failure) {
  const std::string text = "安装程序的窗口没能打开，请重新运行安装程序。\n\n" + failure.what + "\n" + failure.system_text();
  MessageBoxW(owner, to_wide(text).c_str(), to_wide(title).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

int show_message_box(HWND owner, const MessageOptions& options, UINT buttons) {
  UINT icon = MB_ICONINFORMATION;
  if (options.kind == MessageKind::warning) icon = MB_ICONWARNING;
  if (options.kind == MessageKind::error) icon = MB_ICONERROR;
  return MessageBoxW(owner, to_wide(options.message).c_str(), to_wide(options.title).c_str(), buttons | icon);
}

std::optional<std::vector<std::string>> show_open_dialog(HWND owner, const OpenDialogOptions& options) {
  ComPtr<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                              reinterpret_cast<void**>(dialog.put())))) {
    return std::nullopt;
  }
  // The dialog's default options are read first and added to, so that SetOptions does not drop
  // them.
  FILEOPENDIALOGOPTIONS flags = 0;
  dialog->GetOptions(&flags);
  // Results must have a file system path, because add() below asks for one; NOCHANGEDIR keeps the
  // process's current directory as it was.
  flags |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;
  if (options.directory) flags |= FOS_PICKFOLDERS;
  if (options.multiple) flags |= FOS_ALLOWMULTISELECT;
  dialog->SetOptions(flags);
  if (options.title) dialog->SetTitle(to_wide(*options.title).c_str());
  if (options.default_path && !options.default_path->empty()) {
    ComPtr<IShellItem> folder;
    // A path that does not parse, such as a folder since deleted, is passed over and the dialog
    // opens where it would by default.
    if (SUCCEEDED(SHCreateItemFromParsingName(to_wide(*options.default_path).c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(folder.put())))) {
      dialog->SetFolder(folder.get());
    }
  }
  if (FAILED(dialog->Show(owner))) return std::nullopt;  // cancelled, or the dialog could not open

  std::vector<std::string> chosen;
  // Skips an item without a file system path; the string that GetDisplayName allocates is freed
  // here once copied.
  const auto add = [&](IShellItem* item) {
    LPWSTR path = nullptr;
    if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) {
      chosen.push_back(from_wide(path));
      CoTaskMemFree(path);
    }
  };
  ComPtr<IShellItemArray> items;
  if (SUCCEEDED(dialog->GetResults(items.put())) && items) {
    DWORD count = 0;
    items->GetCount(&count);
    for (DWORD i = 0; i < count; ++i) {
      ComPtr<IShellItem> item;
      if (SUCCEEDED(items->GetItemAt(i, item.put())) && item) add(item.get());
    }
  } else if (ComPtr<IShellItem> item; SUCCEEDED(dialog->GetResult(item.put())) && item) {
    add(item.get());
  }
  // An empty list is never returned: callers get at least one path or nothing.
  if (chosen.empty()) return std::nullopt;
  return chosen;
}

}  // namespace ventrel
