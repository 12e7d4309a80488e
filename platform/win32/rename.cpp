#include <optional>

#include "platform/system_platform.h"
#include "platform/win32/checked_open.h"
#include "platform/win32/delete_rename.h"
#include "platform/win32/entry_paths.h"

namespace ventrel {

// The entry is opened as itself and renamed by its handle: a link is moved, never followed. Where
// the system refuses the POSIX form, MoveFileExW renames the directory entry itself too, on
// Windows; Wine opens what a Unix link points to and would move that folder instead, so such a
// link is refused as removal refuses it. Without MOVEFILE_COPY_ALLOWED it never falls back to
// copying across volumes.
Status SystemPlatform::rename_entry(const std::string& from, const std::string& to) {
  std::wstring source = win32::entry_path(from);
  std::wstring target = win32::entry_path(to);
  std::optional<DWORD> by_handle;
  {
    Result<win32::OpenedEntry> opened = win32::open_checked_entry(source, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                                                  win32::followed_link_move_error);
    if (!opened) return opened.error();
    by_handle = win32::rename_by_handle(opened->handle.get(), target);
  }
  DWORD error = 0;
  if (by_handle) error = *by_handle;
  else if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) error = GetLastError();
  if (error == 0) return {};
  // What stands at the new name decides whether a wait could mend the failure.
  return win32_error(error, FileOperation::rename, target_kind(GetFileAttributesW(target.c_str())));
}

}  // namespace ventrel
