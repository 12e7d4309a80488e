#include "platform/win32/delete_rename.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/win32/errors.h"

namespace ventrel::win32 {

namespace {

// The POSIX-semantics classes of SetFileInformationByHandle (Windows 10 1709/1809 and later).
// mingw-w64 declares them only for a _WIN32_WINNT above this build's, so they are spelt out here
// with the values of the Windows SDK.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kDispositionDelete = 0x00000001;             // FILE_DISPOSITION_FLAG_DELETE
constexpr DWORD kDispositionPosixSemantics = 0x00000002;     // FILE_DISPOSITION_FLAG_POSIX_SEMANTICS
constexpr DWORD kDispositionIgnoreReadOnly = 0x00000010;     // FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE
constexpr DWORD kRenameReplaceIfExists = 0x00000001;         // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
constexpr DWORD kRenamePosixSemantics = 0x00000002;          // FILE_RENAME_FLAG_POSIX_SEMANTICS
struct DispositionInfoEx {                                   // FILE_DISPOSITION_INFO_EX
  DWORD flags;
};
// FILE_RENAME_INFO as the Ex class reads it: its first member is the flags word.
struct RenameInfoEx {
  DWORD flags;
  HANDLE root_directory;
  DWORD file_name_length;
  WCHAR file_name[1];
};
static_assert(offsetof(RenameInfoEx, root_directory) == offsetof(FILE_RENAME_INFO, RootDirectory));
static_assert(offsetof(RenameInfoEx, file_name) == offsetof(FILE_RENAME_INFO, FileName));

std::atomic<FileSemantics> file_semantics{FileSemantics::posix_where_supported};

// How a system without the Ex classes, or a file system without POSIX semantics, answers them.
bool refuses_posix_form(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED;
}

}  // namespace

void set_file_semantics(FileSemantics semantics) { file_semantics = semantics; }

// With POSIX semantics the name goes at once, even while another process has the file open with
// delete sharing. The older call leaves such a file listed, "delete pending", until that process
// lets go, and refuses a read-only entry: the attribute is cleared first and put back should the
// delete fail (times of 0 leave the file's times as they are).
DWORD delete_by_handle(HANDLE file, DWORD attributes, bool& posix_refused) {
  if (file_semantics == FileSemantics::posix_where_supported && !posix_refused) {
    DispositionInfoEx info{kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly};
    if (SetFileInformationByHandle(file, kFileDispositionInfoEx, &info, sizeof info)) return 0;
    DWORD error = GetLastError();
    if (!refuses_posix_form(error)) return error;
    posix_refused = true;
  }
  FILE_BASIC_INFO basic{};
  bool read_only = attributes & FILE_ATTRIBUTE_READONLY;
  if (read_only) {
    basic.FileAttributes = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
  }
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition)) return 0;
  DWORD error = GetLastError();
  if (read_only) {
    basic.FileAttributes = attributes;
    SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
  }
  return error;
}

Status delete_entry(HANDLE file, DWORD attributes) {
  bool posix_refused = false;
  if (DWORD error = delete_by_handle(file, attributes, posix_refused)) {
    return win32_error(error, FileOperation::remove, target_kind(attributes));
  }
  return {};
}

std::optional<DWORD> rename_by_handle(HANDLE file, const std::wstring& to) {
  if (file_semantics != FileSemantics::posix_where_supported) return std::nullopt;
  std::size_t name_bytes = to.size() * sizeof(wchar_t);
  std::vector<ULONGLONG> buffer((offsetof(RenameInfoEx, file_name) + name_bytes + sizeof(wchar_t)) / sizeof(ULONGLONG) + 1);
  auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
  info->flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  info->root_directory = nullptr;
  info->file_name_length = static_cast<DWORD>(name_bytes);
  std::memcpy(info->file_name, to.c_str(), name_bytes + sizeof(wchar_t));
  if (SetFileInformationByHandle(file, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size() * sizeof(ULONGLONG)))) {
    return DWORD{0};
  }
  DWORD error = GetLastError();
  if (refuses_posix_form(error)) return std::nullopt;
  return error;
}

}  // namespace ventrel::win32
