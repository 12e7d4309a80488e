#include <optional>
#include <vector>

#include "platform/win32/wide.h"
#include "platform/system_platform.h"
#include "platform/win32/handle.h"

namespace ventrel {

namespace {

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

DWORD create_directories_wide(const std::wstring& path) {
  if (path.empty() || is_directory(path)) return 0;
  DWORD error = create_directory_wide(path);
  if (error != ERROR_PATH_NOT_FOUND && error != ERROR_FILE_NOT_FOUND) return error;
  std::wstring parent = parent_of(path);
  if (parent.empty() || parent.size() >= path.size()) return error;
  DWORD parent_error = create_directories_wide(parent);
  if (parent_error) return parent_error;
  return create_directory_wide(path);
}

// Opens the entry itself: a final link or junction is opened, not followed (where the system
// can do that: Wine follows the links of the Unix side regardless).
HANDLE open_entry(const std::wstring& path, DWORD access) {
  return CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

using NtQueryObjectFunction = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);

// Wine answers GetFinalPathNameByHandle from a buffer of its own of MAX_PATH characters and says
// "more data" however large the caller's is; the object's name, asked for directly, is complete.
// Its "\??\C:\..." form is the DOS path; real Windows answers "\Device\..." here and never needs it.
std::optional<std::wstring> object_dos_name(HANDLE file) {
  static const auto query = reinterpret_cast<NtQueryObjectFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  if (!query) return std::nullopt;
  constexpr int kObjectNameInformation = 1;
  struct Name {
    USHORT length;
    USHORT maximum_length;
    PWSTR buffer;
  };
  std::vector<unsigned char> buffer(sizeof(Name) + 65536 * sizeof(wchar_t));
  ULONG used = 0;
  if (query(file, kObjectNameInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &used) < 0) return std::nullopt;
  const Name* name = reinterpret_cast<const Name*>(buffer.data());
  std::wstring_view text(name->buffer, name->length / sizeof(wchar_t));
  if (text.substr(0, 4) != L"\\??\\") return std::nullopt;
  return L"\\\\?\\" + std::wstring(text.substr(4));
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
      if (std::optional<std::wstring> name = object_dos_name(file)) return *name;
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

// Whether an entry opened by open_entry is a symbolic link or junction. The system says so with
// a name-surrogate reparse tag. Wine has no tag for the Unix links it shows and opens what they
// point to; such a handle resolves to a path other than the one the entry was named by (its
// folder's resolved path and its own name), which is what gives it away.
bool is_link(HANDLE file, const std::wstring& path, const std::wstring& name) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && tag.ReparseTag != 0) {
    return IsReparseTagNameSurrogate(tag.ReparseTag);
  }
  std::wstring parent = parent_of(path);
  if (parent.size() <= 4) return false;  // a root, or "\\?\" itself
  Handle folder(CreateFileW(parent.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.valid()) return false;
  Result<std::wstring> resolved_folder = final_path_of(folder.get());
  Result<std::wstring> resolved = final_path_of(file);
  if (!resolved_folder || !resolved) return false;
  std::wstring expected = *resolved_folder;
  if (!expected.empty() && expected.back() != L'\\') expected += L'\\';
  return !same_path(*resolved, expected + name);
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

Error followed_link_error() {
  return Error{"the system follows this link rather than opening it, so removing it would remove what it points to"};
}

Error followed_link_move_error() {
  return Error{"the system follows this link rather than opening it, so moving it would move what it points to"};
}

// What a handle from open_entry holds: the entry itself, a link the system opened as a link, or
// (under Wine) what a link points to.
enum class Opened { entry, link, through_link };

struct OpenedEntry {
  Opened what = Opened::entry;
  DWORD attributes = 0;
};

Result<OpenedEntry> what_is_open(HANDLE file, const std::wstring& path, const std::wstring& name) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) return last_error();
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag.ReparseTag)) {
    return OpenedEntry{Opened::link, tag.FileAttributes};
  }
  return OpenedEntry{is_link(file, path, name) ? Opened::through_link : Opened::entry, tag.FileAttributes};
}

// Removes the entry opened as `file`: a link or junction itself, a file, or an empty folder. An
// entry that stays (a folder that is not empty) keeps its read-only attribute.
Status remove_by_handle(HANDLE file) {
  FILE_BASIC_INFO basic{};
  std::optional<FILE_BASIC_INFO> read_only;
  if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
    read_only = basic;
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
  }
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition)) {
    DWORD error = GetLastError();
    if (read_only) SetFileInformationByHandle(file, FileBasicInfo, &*read_only, sizeof *read_only);
    return win32_error(error);
  }
  return {};
}

constexpr DWORD kRemoveAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;

Status remove_tree_wide(const std::wstring& path);

// One entry of a folder being removed: a link is removed itself, never followed.
Status remove_child(const std::wstring& path, const std::wstring& name) {
  Handle file(open_entry(path, kRemoveAccess));
  if (!file.valid()) return last_error();
  Result<OpenedEntry> opened = what_is_open(file.get(), path, name);
  if (!opened) return opened.error();
  if (opened->what == Opened::through_link) return followed_link_error();
  if (opened->what == Opened::entry && (opened->attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    file.reset();
    return remove_tree_wide(path);
  }
  return remove_by_handle(file.get());
}

Status remove_tree_wide(const std::wstring& path) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return last_error();
  Status status;
  do {
    std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    status = remove_child(path + L"\\" + name, name);
  } while (status && FindNextFileW(search, &entry));
  DWORD error = status ? GetLastError() : 0;
  FindClose(search);
  if (!status) return status;
  if (error != ERROR_NO_MORE_FILES) return win32_error(error);
  if (!RemoveDirectoryW(path.c_str())) return last_error();
  return {};
}

}  // namespace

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
  if (is_link(file.get(), wide, listed_name(wide))) return EntryKind::link;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) return EntryKind::other;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::directory : EntryKind::file;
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
  Handle file(open_entry(wide, kRemoveAccess));
  if (!file.valid()) return last_error();
  Result<OpenedEntry> opened = what_is_open(file.get(), wide, listed_name(wide));
  if (!opened) return opened.error();
  if (opened->what == Opened::link) return remove_by_handle(file.get());
  if (opened->what == Opened::through_link) return followed_link_error();
  file.reset();
  return remove_tree_wide(wide);
}

Status SystemPlatform::remove_entry(const std::string& path) {
  std::wstring wide = entry_path(path);
  Handle file(open_entry(wide, kRemoveAccess));
  if (!file.valid()) return last_error();
  Result<OpenedEntry> opened = what_is_open(file.get(), wide, listed_name(wide));
  if (!opened) return opened.error();
  if (opened->what == Opened::through_link) return followed_link_error();
  return remove_by_handle(file.get());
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

// MoveFileExW renames the directory entry itself where the system opens links as links: a link is
// moved, never followed. Wine opens what a Unix link points to and would move that folder instead,
// so such a link is refused as removal refuses it. Without MOVEFILE_COPY_ALLOWED it never falls
// back to copying across volumes.
Status SystemPlatform::rename_entry(const std::string& from, const std::string& to) {
  std::wstring wide = entry_path(from);
  {
    Handle file(open_entry(wide, FILE_READ_ATTRIBUTES));
    if (!file.valid()) return last_error();
    Result<OpenedEntry> opened = what_is_open(file.get(), wide, listed_name(wide));
    if (!opened) return opened.error();
    if (opened->what == Opened::through_link) return followed_link_move_error();
  }
  if (!MoveFileExW(wide.c_str(), entry_path(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return last_error();
  return {};
}

}  // namespace ventrel
