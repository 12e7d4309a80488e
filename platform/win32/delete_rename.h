#pragma once

// Deleting and renaming an entry through the handle it is open as, so that a link is acted on
// itself and never followed. Deletes and replaces ask for POSIX semantics (FileDispositionInfoEx,
// FileRenameInfoEx: a deleted file leaves its folder's listing at once even while another process
// holds it with delete sharing, and a replace succeeds over such a file) and fall back to the
// older calls where the system refuses those classes (before Windows 10 1809, file systems other
// than NTFS, Wine 8).

#include <windows.h>

#include <optional>
#include <string>

#include "platform/result.h"

namespace ventrel::win32 {

// Tests choose `older_calls` to run the fallback on a system that has both.
enum class FileSemantics { posix_where_supported, older_calls };
void set_file_semantics(FileSemantics semantics);

// Deletes the entry open as `file` (with kRemoveAccess): a file, a link or junction itself, or an
// empty folder; a folder with anything in it is refused (ERROR_DIR_NOT_EMPTY). `attributes` are
// the entry's. `posix_refused` carries the system's refusal of the POSIX form from one call of a
// removal to the next. Answers 0 or the error code.
DWORD delete_by_handle(HANDLE file, DWORD attributes, bool& posix_refused);

// delete_by_handle for one entry, its failure as an error.
Status delete_entry(HANDLE file, DWORD attributes);

// Renames the entry open as `file` (with DELETE access) to `to` ("\\?\" form), replacing a file
// there even while another process has it open with delete sharing. Answers 0 or the error code;
// nothing where the system refuses the POSIX form (the caller falls back to MoveFileExW).
std::optional<DWORD> rename_by_handle(HANDLE file, const std::wstring& to);

}  // namespace ventrel::win32
