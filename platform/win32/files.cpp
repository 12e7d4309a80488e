#include "platform/win32/entries.h"

#include <winternl.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/first_error.h"
#include "platform/system_platform.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

namespace ventrel {

namespace {

using win32::Opened;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Status write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return last_error();
    if (written == 0) return win32_error(ERROR_WRITE_FAULT);
    bytes.remove_prefix(written);
  }
  return {};
}

// Creates the file, or truncates the one there. Not in one CREATE_ALWAYS: under Wine a Unix link
// to nothing is invisible, and creating the file would create the link's target wherever it
// points. Creating anew fails on it ("exists"), and opening what exists finds nothing.
HANDLE open_for_writing(const std::string& path) {
  std::wstring wide = to_long_path(path);
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
  return CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

class Win32OutputFile : public OutputFile {
 public:
  explicit Win32OutputFile(HANDLE handle) : handle_(handle) {}
  Status write(std::string_view bytes) override { return write_all(handle_.get(), bytes); }
  Status set_modified_time(std::int64_t unix_seconds) override {
    // FILETIME counts 100 ns steps from 1601-01-01.
    // Times beyond what a FILETIME holds (and what the multiplication below can compute) are
    // clamped to its ends, as the Linux build's file system clamps them. The earliest is one tick
    // past the start: a time of 0 tells the system to leave the time unchanged.
    constexpr std::int64_t kEpochOffset = 11644473600LL;
    constexpr std::int64_t kTicksPerSecond = 10000000LL;
    constexpr std::int64_t kLatest = INT64_MAX / kTicksPerSecond - kEpochOffset;
    std::int64_t ticks = unix_seconds <= -kEpochOffset ? 1
                         : unix_seconds > kLatest     ? kLatest * kTicksPerSecond + kEpochOffset * kTicksPerSecond
                                                      : (unix_seconds + kEpochOffset) * kTicksPerSecond;
    FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
    if (!SetFileTime(handle_.get(), nullptr, nullptr, &time)) return last_error();
    return {};
  }
  Status flush() override {
    if (!FlushFileBuffers(handle_.get())) return last_error();
    return {};
  }
  Status close() override {
    if (!CloseHandle(handle_.release())) return last_error();
    return {};
  }

 private:
  Handle handle_;
};

std::wstring parent_of(const std::wstring& path) {
  std::size_t end = path.size();
  while (end > 0 && (path[end - 1] == L'\\' || path[end - 1] == L'/')) --end;
  while (end > 0 && path[end - 1] != L'\\' && path[end - 1] != L'/') --end;
  return path.substr(0, end);
}

// The long form without trailing separators, except the one of a drive root: "\\?\C:" would
// name the volume rather than its root folder.
std::wstring entry_path(const std::string& path) {
  std::wstring wide = to_long_path(path);
  while (wide.size() > 1 && (wide.back() == L'\\' || wide.back() == L'/') && wide[wide.size() - 2] != L':') {
    wide.pop_back();
  }
  return wide;
}

// An error whose code Windows also answers for a hold, met where nothing is held.
Error not_held(Error error) {
  error.held = false;
  return error;
}

bool is_directory(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

DWORD create_directory_wide(const std::wstring& path) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return 0;
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS && is_directory(path)) return 0;
  return error;
}

// The missing folders are found walking up, then made walking down: no recursion, so a path of
// any depth costs no stack.
DWORD create_directories_wide(const std::wstring& path) {
  std::vector<std::wstring> missing;
  std::wstring folder = path;
  while (!folder.empty() && !is_directory(folder)) {
    missing.push_back(folder);
    std::wstring parent = parent_of(folder);
    while (parent.size() > 1 && (parent.back() == L'\\' || parent.back() == L'/') && parent[parent.size() - 2] != L':' &&
           parent != L"\\\\?\\") {
      parent.pop_back();
    }
    if (parent.size() >= folder.size() || parent.size() <= 4) break;  // a root, or "\\?\" itself
    folder = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (DWORD error = create_directory_wide(*it)) return error;
  }
  return 0;
}

// --- handle-relative opening ---------------------------------------------------------------------

using NtCreateFileFunction = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                              PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtQueryObjectFunction = NTSTATUS(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
using RtlNtStatusToDosErrorFunction = ULONG(NTAPI*)(NTSTATUS);

template <class Function>
Function ntdll_function(const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

constexpr NTSTATUS kObjectNameCollision = static_cast<NTSTATUS>(0xC0000035L);
constexpr NTSTATUS kSharingViolation = static_cast<NTSTATUS>(0xC0000043L);
constexpr NTSTATUS kNotImplemented = static_cast<NTSTATUS>(0xC0000002L);
constexpr ULONG kFileOpen = 0x00000001;
constexpr ULONG kFileNonDirectoryFile = 0x00000040;
constexpr ULONG kFileDirectoryFile = 0x00000001;
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kRemoveAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;

Error nt_error(NTSTATUS status) {
  static const auto to_dos = ntdll_function<RtlNtStatusToDosErrorFunction>("RtlNtStatusToDosError");
  return win32_error(to_dos ? to_dos(status) : ERROR_GEN_FAILURE);
}

// Opens or creates `name` relative to the folder `parent` with NtCreateFile, which takes the
// folder's handle as the root of the name: no path above the folder is looked up again.
// FILE_OPEN_REPARSE_POINT opens a link or junction itself instead of what it points to.
NTSTATUS open_relative(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG disposition, ULONG options,
                       HANDLE& opened) {
  static const auto create = ntdll_function<NtCreateFileFunction>("NtCreateFile");
  opened = INVALID_HANDLE_VALUE;
  if (!create) return kNotImplemented;
  UNICODE_STRING text;
  text.Buffer = const_cast<PWSTR>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, parent, nullptr);
  IO_STATUS_BLOCK io{};
  NTSTATUS status = create(&opened, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, kShareAll,
                           disposition, options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  if (status < 0) opened = INVALID_HANDLE_VALUE;
  return status;
}

// Opens the entry itself: a final link or junction is opened, not followed (where the system
// can do that: Wine follows the links of the Unix side regardless).
HANDLE open_entry(const std::wstring& path, DWORD access) {
  return CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// --- resolved paths ------------------------------------------------------------------------------

// The object's name, asked for directly: complete at any length, where Wine answers
// GetFinalPathNameByHandle from a buffer of its own of MAX_PATH characters and says "more data"
// however large the caller's is. Wine's "\??\C:\..." form is the DOS path (what the open file
// resolves to, every link followed); real Windows answers "\Device\..." here and never needs it.
Result<std::wstring> object_dos_name(HANDLE file) {
  static const auto query = ntdll_function<NtQueryObjectFunction>("NtQueryObject");
  if (!query) return nt_error(kNotImplemented);
  constexpr int kObjectNameInformation = 1;
  struct Name {
    USHORT length;
    USHORT maximum_length;
    PWSTR buffer;
  };
  // Most names fit the first buffer; a longer one is asked for again at the size the system gives.
  std::vector<ULONGLONG> buffer(64);
  for (;;) {
    ULONG used = 0;
    ULONG size = static_cast<ULONG>(buffer.size() * sizeof(ULONGLONG));
    NTSTATUS status = query(file, kObjectNameInformation, buffer.data(), size, &used);
    if (status < 0) {
      if (used > size && buffer.size() < 16384) {
        buffer.resize(used / sizeof(ULONGLONG) + 1);
        continue;
      }
      return nt_error(status);
    }
    const Name* name = reinterpret_cast<const Name*>(buffer.data());
    std::wstring_view text(name->buffer, name->length / sizeof(wchar_t));
    if (text.substr(0, 4) != L"\\??\\") return Error{"the system names this entry in a form without a drive"};
    return L"\\\\?\\" + std::wstring(text.substr(4));
  }
}

// The path of an open file with every link resolved, in "\\?\" form.
Result<std::wstring> final_path_of(HANDLE file) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
    if (length == 0) {
      DWORD error = GetLastError();
      if (error != ERROR_MORE_DATA && error != ERROR_NOT_ENOUGH_MEMORY) return win32_error(error);
      // Too small without saying how large it must be: grow up to the longest path there is.
      if (buffer.size() <= 32768) {
        buffer.resize(buffer.size() * 4);
        continue;
      }
      if (Result<std::wstring> name = object_dos_name(file)) return *name;
      return win32_error(error);
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length + 1);
  }
}

bool same_path(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Under Wine: the resolved path of an open folder, with a separator to append names to.
Result<std::wstring> resolved_folder(HANDLE folder) {
  Result<std::wstring> resolved = object_dos_name(folder);
  if (!resolved) return resolved;
  if (!resolved->empty() && resolved->back() != L'\\') *resolved += L'\\';
  return resolved;
}

// Under Wine: whether `entry`, opened as `name` in the folder that resolves to `folder` (with its
// separator), resolves to some other path, as what a link of the Unix side points to does.
Result<bool> resolves_elsewhere(HANDLE entry, const std::wstring& folder, const std::wstring& name) {
  Result<std::wstring> resolved = object_dos_name(entry);
  if (!resolved) return resolved.error();
  return !same_path(*resolved, folder + name);
}

// The entry's name as its folder lists it (the long name, whatever spelling the path used).
std::wstring listed_name(const std::wstring& path) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(path.c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    FindClose(search);
    return entry.cFileName;
  }
  return path.substr(parent_of(path).size());
}

// The entry's attributes and reparse tag. A file system that cannot give the tag still gives the
// attributes: a reparse point there counts as a link (a tag of 0).
Result<FILE_ATTRIBUTE_TAG_INFO> tag_of(HANDLE file) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) return tag;
  DWORD error = GetLastError();
  if (error != ERROR_INVALID_PARAMETER && error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED) {
    return win32_error(error);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return last_error();
  return FILE_ATTRIBUTE_TAG_INFO{info.dwFileAttributes, 0};
}

// What an entry opened by its path holds. Under Wine its folder is opened by path too, to compare
// where both resolve to.
Result<Opened> what_is_open(HANDLE file, const FILE_ATTRIBUTE_TAG_INFO& tag, const std::wstring& path) {
  return win32::classify(tag, win32::running_on_wine(), [&]() -> Result<bool> {
    std::wstring parent = parent_of(path);
    if (parent.size() <= 4) return false;  // a root, or "\\?\" itself
    Handle folder(CreateFileW(parent.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder.valid()) return last_error();
    Result<std::wstring> resolved = resolved_folder(folder.get());
    if (!resolved) return resolved.error();
    return resolves_elsewhere(file, *resolved, listed_name(path));
  });
}

Error followed_link_error() {
  return Error{"the system follows this link rather than opening it, so removing it would remove what it points to"};
}

Error followed_link_move_error() {
  return Error{"the system follows this link rather than opening it, so moving it would move what it points to"};
}

// An entry opened by its path as itself, and what it is.
struct OpenedEntry {
  Handle handle;
  Opened what = Opened::entry;
  DWORD attributes = 0;
};

// Takes an entry opened by open_entry and says what it holds; what Wine opened through a link of
// the Unix side is refused with `refusal`: acting on the handle would act on what the link points to.
Result<OpenedEntry> checked_entry(Handle file, const std::wstring& path, Error (*refusal)()) {
  Result<FILE_ATTRIBUTE_TAG_INFO> tag = tag_of(file.get());
  if (!tag) return tag.error();
  Result<Opened> what = what_is_open(file.get(), *tag, path);
  if (!what) return what.error();
  if (*what == Opened::through_link) return refusal();
  return OpenedEntry{std::move(file), *what, tag->FileAttributes};
}

Result<OpenedEntry> open_checked_entry(const std::wstring& path, DWORD access, Error (*refusal)()) {
  Handle file(open_entry(path, access));
  if (!file.valid()) return last_error();
  return checked_entry(std::move(file), path, refusal);
}

// --- deleting and replacing by handle --------------------------------------------------------------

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

std::atomic<win32::FileSemantics> file_semantics{win32::FileSemantics::posix_where_supported};

// How a system without the Ex classes, or a file system without POSIX semantics, answers them.
bool refused(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED;
}

// Deletes the entry open as `file` (with kRemoveAccess): a file, a link or junction itself, or an
// empty folder; a folder with anything in it is refused (ERROR_DIR_NOT_EMPTY). `attributes` are
// the entry's. `posix_refused` carries the system's refusal of the POSIX form from one call of a
// removal to the next. Answers 0 or the error code.
//
// With POSIX semantics the name goes at once, even while another process has the file open with
// delete sharing. The older call leaves such a file listed, "delete pending", until that process
// lets go, and refuses a read-only entry: the attribute is cleared first and put back should the
// delete fail (times of 0 leave the file's times as they are).
DWORD delete_by_handle(HANDLE file, DWORD attributes, bool& posix_refused) {
  if (file_semantics == win32::FileSemantics::posix_where_supported && !posix_refused) {
    DispositionInfoEx info{kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly};
    if (SetFileInformationByHandle(file, kFileDispositionInfoEx, &info, sizeof info)) return 0;
    DWORD error = GetLastError();
    if (!refused(error)) return error;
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
  if (DWORD error = delete_by_handle(file, attributes, posix_refused)) return win32_error(error);
  return {};
}

// Renames the entry open as `file` (with DELETE access) to `to` ("\\?\" form), replacing a file
// there even while another process has it open with delete sharing. Answers nullopt where the
// system refuses the POSIX form.
std::optional<Status> rename_by_handle(HANDLE file, const std::wstring& to) {
  if (file_semantics != win32::FileSemantics::posix_where_supported) return std::nullopt;
  std::size_t name_bytes = to.size() * sizeof(wchar_t);
  std::vector<ULONGLONG> buffer((offsetof(RenameInfoEx, file_name) + name_bytes + sizeof(wchar_t)) / sizeof(ULONGLONG) + 1);
  auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
  info->flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  info->root_directory = nullptr;
  info->file_name_length = static_cast<DWORD>(name_bytes);
  std::memcpy(info->file_name, to.c_str(), name_bytes + sizeof(wchar_t));
  if (SetFileInformationByHandle(file, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size() * sizeof(ULONGLONG)))) {
    return Status{};
  }
  DWORD error = GetLastError();
  if (refused(error)) return std::nullopt;
  return Status{win32_error(error)};
}

// --- removing a tree -------------------------------------------------------------------------------

struct Listed {
  std::wstring name;
  DWORD attributes;
};

// Every entry of the open folder but "." and "..", read once from the folder's handle.
Result<std::vector<Listed>> list_folder(HANDLE folder) {
  std::vector<Listed> entries;
  std::vector<ULONGLONG> buffer(8192);  // 64 KiB, aligned as the records must be
  FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(folder, kind, buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(ULONGLONG)))) {
      DWORD error = GetLastError();
      if (error == ERROR_NO_MORE_FILES) return entries;
      return win32_error(error);
    }
    kind = FileFullDirectoryInfo;
    const auto* at = reinterpret_cast<const unsigned char*>(buffer.data());
    for (;;) {
      const auto* record = reinterpret_cast<const FILE_FULL_DIR_INFO*>(at);
      std::wstring_view name(record->FileName, record->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") entries.push_back({std::wstring(name), record->FileAttributes});
      if (record->NextEntryOffset == 0) break;
      at += record->NextEntryOffset;
    }
  }
}

// Removes a folder and what it holds, with the folders on the way kept as a list rather than as
// calls, so no depth overflows the stack. Each folder is listed once from its handle; each entry
// is opened relative to its folder, never through a link, and deleted by its handle; a folder
// within is entered and deleted once emptied. An entry that cannot go (another process holds it)
// is passed over: everything else goes, and its error is answered at the end.
class TreeRemoval {
 public:
  Status run(Handle top, DWORD attributes, std::optional<Error> undeletable) {
    levels_.push_back(Level{std::move(top), attributes, !undeletable});
    if (undeletable) errors_.note(std::move(*undeletable));
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (!level.listed) {
        level.listed = true;
        Result<std::vector<Listed>> listing = list_folder(level.folder.get());
        if (!listing) {
          errors_.note(listing.error());
          levels_.pop_back();
          continue;
        }
        level.entries = std::move(*listing);
      }
      if (level.next < level.entries.size()) {
        take(level.entries[level.next++]);  // may add a level: `level` is not used after it
        continue;
      }
      if (level.deletable) {
        if (DWORD error = delete_by_handle(level.folder.get(), level.attributes, posix_refused_)) {
          // A folder that stays because an entry in it stayed says nothing more than that entry's
          // error. Emptied of all it listed, it still holds entries deleted while other processes
          // have them open: they leave when those let go (before POSIX semantics, and under Wine).
          if (error != ERROR_DIR_NOT_EMPTY || !errors_.any()) {
            Error failed = win32_error(error);
            if (error == ERROR_DIR_NOT_EMPTY) failed.held = true;
            errors_.note(std::move(failed));
          }
        }
      }
      levels_.pop_back();  // closing the handle completes the folder's delete
    }
    return errors_.status();
  }

 private:
  struct Level {
    Handle folder;
    DWORD attributes;
    // False where another process has the folder open without delete sharing (its working
    // folder, say): it is emptied, and stays.
    bool deletable;
    bool listed = false;
    std::vector<Listed> entries;
    std::size_t next = 0;
    // Under Wine, the folder's resolved path, asked for once.
    std::optional<std::wstring> resolved;
  };

  // Opens `name` in `folder` to delete it, and to list it too when `listable`. A folder that
  // another process has open without delete sharing (its working folder, say) is opened for
  // listing alone, with `deletable` false: it is emptied, and stays.
  std::optional<Handle> open_in(HANDLE folder, const std::wstring& name, bool listable, bool& deletable) {
    HANDLE opened;
    NTSTATUS status = open_relative(folder, name, listable ? kFolderAccess | kRemoveAccess : kRemoveAccess, kFileOpen,
                                    listable ? kFileDirectoryFile : 0, opened);
    deletable = true;
    if (status == kSharingViolation && listable) {
      errors_.note(nt_error(status));
      deletable = false;
      status = open_relative(folder, name, kFolderAccess, kFileOpen, kFileDirectoryFile, opened);
    }
    if (status < 0) {
      errors_.note(nt_error(status));
      return std::nullopt;
    }
    return Handle(opened);
  }

  // Deletes an entry of the deepest folder, or enters it when it is a folder.
  void take(const Listed& entry) {
    Level& level = levels_.back();
    bool wine = win32::running_on_wine();
    // A folder that is a reparse point as well is most often a link or junction: it is opened as
    // itself to be deleted as itself, and to be listed only once its tag shows it is none.
    bool directory = entry.attributes & FILE_ATTRIBUTE_DIRECTORY;
    bool listable = directory && !(entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    bool deletable;
    std::optional<Handle> handle = open_in(level.folder.get(), entry.name, listable, deletable);
    if (!handle) return;
    DWORD attributes = entry.attributes;
    // On Windows an entry opened as itself is deleted as itself, a link never through to what it
    // points to: only a folder, which may be entered, has its tag read. Under Wine every entry is
    // looked at, as deleting what it opened through a link would delete the link's target.
    if (directory || wine) {
      Result<FILE_ATTRIBUTE_TAG_INFO> tag = tag_of(handle->get());
      if (!tag) return errors_.note(tag.error());
      attributes = tag->FileAttributes;
      Result<Opened> what = win32::classify(*tag, wine, [&]() -> Result<bool> {
        if (!level.resolved) {
          Result<std::wstring> resolved = resolved_folder(level.folder.get());
          if (!resolved) return resolved.error();
          level.resolved = std::move(*resolved);
        }
        return resolves_elsewhere(handle->get(), *level.resolved, entry.name);
      });
      if (!what) return errors_.note(what.error());
      if (*what == Opened::through_link) return errors_.note(followed_link_error());
      if (*what == Opened::entry && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // A reparse point that is no link (deduplicated, a cloud placeholder) is a folder to empty.
        if (!listable && !(handle = open_in(level.folder.get(), entry.name, true, deletable))) return;
        levels_.push_back(Level{std::move(*handle), attributes, deletable});
        return;
      }
    }
    if (!deletable) return;
    if (DWORD error = delete_by_handle(handle->get(), attributes, posix_refused_)) errors_.note(win32_error(error));
  }

  std::vector<Level> levels_;
  FirstError errors_;
  bool posix_refused_ = false;
};

// --- folders opened as handles ---------------------------------------------------------------------

// The name as the system would store it from a path: trailing dots and spaces go (as the path
// functions drop them), and a name those functions could not reach again (a device name, a
// stream, a character no file name may hold) is refused rather than made.
Result<std::wstring> stored_name(const std::string& utf8_name) {
  std::wstring name = to_wide(utf8_name);
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
  Error invalid{"\"" + utf8_name + "\" is not a name Windows allows for a file or folder"};
  if (name.empty()) return invalid;
  for (wchar_t c : name) {
    if (c < 32 || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos) return invalid;
  }
  std::wstring base = name.substr(0, name.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
    if (CompareStringOrdinal(base.c_str(), -1, device, -1, TRUE) == CSTR_EQUAL) return invalid;
  }
  if (base.size() == 4 && base[3] >= L'0' && base[3] <= L'9' &&
      (CompareStringOrdinal(base.c_str(), 3, L"COM", 3, TRUE) == CSTR_EQUAL ||
       CompareStringOrdinal(base.c_str(), 3, L"LPT", 3, TRUE) == CSTR_EQUAL)) {
    return invalid;
  }
  return name;
}

class Win32Directory final : public Directory {
 public:
  Win32Directory(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  const std::string& path() const override { return path_; }
  HANDLE handle() const { return handle_.get(); }

  // What `entry`, opened as `name` in this folder, holds, with its attributes.
  Result<std::pair<Opened, DWORD>> what_is(HANDLE entry, const std::wstring& name) {
    Result<FILE_ATTRIBUTE_TAG_INFO> tag = tag_of(entry);
    if (!tag) return tag.error();
    Result<Opened> what = win32::classify(*tag, win32::running_on_wine(), [&]() -> Result<bool> {
      if (!resolved_) {
        Result<std::wstring> resolved = resolved_folder(handle_.get());
        if (!resolved) return resolved.error();
        resolved_ = std::move(*resolved);
      }
      return resolves_elsewhere(entry, *resolved_, name);
    });
    if (!what) return what.error();
    return std::pair{*what, tag->FileAttributes};
  }

 private:
  Handle handle_;
  std::string path_;
  // Under Wine, this folder's own path with every link resolved, asked for once.
  std::optional<std::wstring> resolved_;
};

Error link_refused() { return Error{"it is a link or junction, which is never followed here"}; }

}  // namespace

namespace win32 {

bool running_on_wine() {
  static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

Result<Opened> classify(const FILE_ATTRIBUTE_TAG_INFO& tag, bool wine,
                        const std::function<Result<bool>()>& resolves_elsewhere) {
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      (tag.ReparseTag == 0 || IsReparseTagNameSurrogate(tag.ReparseTag))) {
    return Opened::link;
  }
  if (!wine) return Opened::entry;
  Result<bool> elsewhere = resolves_elsewhere();
  if (!elsewhere) return elsewhere.error();
  return *elsewhere ? Opened::through_link : Opened::entry;
}

void set_file_semantics(FileSemantics semantics) { file_semantics = semantics; }

}  // namespace win32

Result<std::unique_ptr<Directory>> SystemPlatform::open_directory(const std::string& path) {
  Handle folder(CreateFileW(entry_path(path).c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.valid()) return last_error();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(folder.get(), &info)) return last_error();
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return win32_error(ERROR_DIRECTORY);
  return std::unique_ptr<Directory>(std::make_unique<Win32Directory>(folder.release(), path));
}

Result<std::unique_ptr<Directory>> SystemPlatform::open_or_create_directory(Directory& parent, const std::string& name) {
  Result<std::wstring> stored = stored_name(name);
  if (!stored) return stored.error();
  auto& folder = static_cast<Win32Directory&>(parent);
  HANDLE opened;
  NTSTATUS status = open_relative(folder.handle(), *stored, kFolderAccess, FILE_OPEN_IF, kFileDirectoryFile, opened);
  if (status < 0) return nt_error(status);
  Handle child(opened);
  Result<std::pair<Opened, DWORD>> what = folder.what_is(child.get(), *stored);
  if (!what) return what.error();
  if (what->first != Opened::entry) return link_refused();
  std::string path = folder.path();
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
  return std::unique_ptr<Directory>(std::make_unique<Win32Directory>(child.release(), path + name));
}

Result<std::unique_ptr<OutputFile>> SystemPlatform::create_file_in(Directory& parent, const std::string& name) {
  Result<std::wstring> stored = stored_name(name);
  if (!stored) return stored.error();
  auto& folder = static_cast<Win32Directory&>(parent);
  // Made anew every time: opening what is there would follow a link, or write through a hard
  // link into a file outside. A name taken is freed first: the entry itself is opened (a link
  // as a link) and removed, unless it is a folder, or Wine opened what a link points to.
  for (int attempt = 0;; ++attempt) {
    HANDLE opened;
    NTSTATUS status = open_relative(folder.handle(), *stored, GENERIC_WRITE, FILE_CREATE, kFileNonDirectoryFile, opened);
    if (status >= 0) return std::unique_ptr<OutputFile>(std::make_unique<Win32OutputFile>(opened));
    if (status != kObjectNameCollision || attempt == 3) return nt_error(status);
    status = open_relative(folder.handle(), *stored, kRemoveAccess, kFileOpen, 0, opened);
    // Under Wine a link to nothing is there for creating and missing for opening.
    if (status < 0) return nt_error(status);
    Handle taken(opened);
    Result<std::pair<Opened, DWORD>> what = folder.what_is(taken.get(), *stored);
    if (!what) return what.error();
    auto [kind, attributes] = *what;
    if (kind != Opened::link) {
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) return not_held(win32_error(ERROR_ACCESS_DENIED));
      if (kind == Opened::through_link) return followed_link_error();
    }
    if (Status removed = delete_entry(taken.get(), attributes); !removed) return removed.error();
  }
}

Result<FileAttributes> SystemPlatform::attributes(const std::string& path) {
  // Opening the path follows links to their target, as the attributes must describe the target.
  Handle file(CreateFileW(to_long_path(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return last_error();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) return last_error();
  return FileAttributes{(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

EntryKind SystemPlatform::entry_kind(const std::string& path) {
  std::wstring wide = entry_path(path);
  Handle file(open_entry(wide, FILE_READ_ATTRIBUTES));
  if (!file.valid()) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME) {
      return EntryKind::missing;
    }
    // Held open without sharing, or not readable: the folder's listing still tells what it is.
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(wide.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return EntryKind::missing;
    FindClose(search);
    // Wine lists the folder links of the Unix side as reparse points without a tag.
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        (entry.dwReserved0 == 0 || IsReparseTagNameSurrogate(entry.dwReserved0))) {
      return EntryKind::link;
    }
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::directory : EntryKind::file;
  }
  Result<FILE_ATTRIBUTE_TAG_INFO> tag = tag_of(file.get());
  if (!tag) return EntryKind::other;
  // Where Wine cannot say what the entry resolves to, it is described by what it opened as.
  Result<Opened> what = what_is_open(file.get(), *tag, wide);
  if (what && *what != Opened::entry) return EntryKind::link;
  return (tag->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::directory : EntryKind::file;
}

Result<std::string> SystemPlatform::read_file(const std::string& path) {
  Handle file(CreateFileW(to_long_path(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return last_error();
  // Only a file on a disk is read: a pipe or a device would wait for a writer or never end.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return win32_error(ERROR_INVALID_FUNCTION);
  }
  std::string bytes;
  std::vector<char> buffer(65536);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
      return last_error();
    }
    if (read == 0) break;
    bytes.append(buffer.data(), read);
  }
  return bytes;
}

Status SystemPlatform::write_file(const std::string& path, std::string_view bytes) {
  Handle file(open_for_writing(path));
  if (!file.valid()) return last_error();
  Status written = write_all(file.get(), bytes);
  if (!written) return written;
  if (!CloseHandle(file.release())) return last_error();
  return {};
}

Result<std::unique_ptr<OutputFile>> SystemPlatform::create_file(const std::string& path) {
  HANDLE file = open_for_writing(path);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  return std::unique_ptr<OutputFile>(std::make_unique<Win32OutputFile>(file));
}

Status SystemPlatform::create_directory(const std::string& path) {
  DWORD error = create_directory_wide(entry_path(path));
  if (error) return win32_error(error);
  return {};
}

Status SystemPlatform::create_directories(const std::string& path) {
  DWORD error = create_directories_wide(entry_path(path));
  if (error) return win32_error(error);
  return {};
}

Status SystemPlatform::remove_tree(const std::string& path) {
  std::wstring wide = entry_path(path);
  constexpr DWORD kTreeAccess = kRemoveAccess | kFolderAccess;
  Handle file(open_entry(wide, kTreeAccess));
  std::optional<Error> undeletable;
  if (!file.valid() && GetLastError() == ERROR_SHARING_VIOLATION) {
    // Another process has the folder open without delete sharing: what it holds can still go.
    undeletable = last_error();
    file = Handle(open_entry(wide, kFolderAccess));
  }
  if (!file.valid()) return undeletable ? *undeletable : last_error();
  Result<OpenedEntry> opened = checked_entry(std::move(file), wide, followed_link_error);
  if (!opened) return opened.error();
  if (opened->what == Opened::link || !(opened->attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (undeletable) return *undeletable;
    return delete_entry(opened->handle.get(), opened->attributes);
  }
  return TreeRemoval().run(std::move(opened->handle), opened->attributes, std::move(undeletable));
}

Status SystemPlatform::remove_entry(const std::string& path) {
  Result<OpenedEntry> opened = open_checked_entry(entry_path(path), kRemoveAccess, followed_link_error);
  if (!opened) return opened.error();
  return delete_entry(opened->handle.get(), opened->attributes);
}

Result<std::string> SystemPlatform::final_path(const std::string& path) {
  Handle file(CreateFileW(to_long_path(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return last_error();
  Result<std::wstring> resolved = final_path_of(file.get());
  if (!resolved) return resolved.error();
  // Callers compare and show the usual form; the long form is for the system calls only.
  return from_wide(without_long_prefix(*resolved));
}

// The entry is opened as itself and renamed by its handle: a link is moved, never followed. Where
// the system refuses the POSIX form, MoveFileExW renames the directory entry itself too, on
// Windows; Wine opens what a Unix link points to and would move that folder instead, so such a
// link is refused as removal refuses it. Without MOVEFILE_COPY_ALLOWED it never falls back to
// copying across volumes.
Status SystemPlatform::rename_entry(const std::string& from, const std::string& to) {
  std::wstring wide = entry_path(from);
  std::wstring target = entry_path(to);
  Status renamed = [&]() -> Status {
    {
      Result<OpenedEntry> opened = open_checked_entry(wide, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, followed_link_move_error);
      if (!opened) return opened.error();
      if (std::optional<Status> by_handle = rename_by_handle(opened->handle.get(), target)) return *by_handle;
    }
    if (!MoveFileExW(wide.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return last_error();
    return {};
  }();
  // A folder is never replaced: the "access denied" met at one is no hold that a wait could end.
  if (!renamed && renamed.error().held && is_directory(target)) return not_held(renamed.error());
  return renamed;
}

}  // namespace ventrel
