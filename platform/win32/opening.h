#pragma once

// Opening entries as themselves, never through a final link: by path (open_entry), or by one name
// relative to an open folder (open_relative, through NtCreateFile), with the access the file code
// asks for and the NT answers it looks at.

#include <windows.h>
#include <winternl.h>

#include <string>

#include "platform/result.h"
#include "platform/win32/system_function.h"

namespace ventrel::win32 {

inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
inline constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
inline constexpr DWORD kRemoveAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;

inline constexpr NTSTATUS kNotImplemented = static_cast<NTSTATUS>(0xC0000002L);
inline constexpr NTSTATUS kObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034L);
inline constexpr NTSTATUS kObjectNameCollision = static_cast<NTSTATUS>(0xC0000035L);
inline constexpr NTSTATUS kObjectPathNotFound = static_cast<NTSTATUS>(0xC000003AL);
inline constexpr NTSTATUS kSharingViolation = static_cast<NTSTATUS>(0xC0000043L);

// NtCreateFile's dispositions and options that winternl.h leaves out.
inline constexpr ULONG kFileOpen = 0x00000001;
inline constexpr ULONG kFileDirectoryFile = 0x00000001;
inline constexpr ULONG kFileNonDirectoryFile = 0x00000040;

// A function of ntdll.dll that the import library does not offer; null where the system lacks it.
template <class Function>
Function ntdll_function(const char* name) {
  return system_function<Function>(L"ntdll.dll", name);
}

// An NT status as the Windows error it stands for.
Error nt_error(NTSTATUS status);

// Opens or creates `name` relative to the folder `parent` with NtCreateFile, which takes the
// folder's handle as the root of the name: no path above the folder is looked up again.
// FILE_OPEN_REPARSE_POINT opens a link or junction itself instead of what it points to.
NTSTATUS open_relative(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG disposition, ULONG options,
                       HANDLE& opened);

// Opens the entry itself by its path: a final link or junction is opened, not followed (where the
// system can do that: Wine follows the links of the Unix side regardless).
HANDLE open_entry(const std::wstring& path, DWORD access);

}  // namespace ventrel::win32
