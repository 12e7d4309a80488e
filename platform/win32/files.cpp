#include "platform/win32/handle.h"

#include <winternl.h>

#include <optional>
#include <vector>

#include "platform/win32/wide.h"
#include "platform/system_platform.h"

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

// The first entry of a folder other than "." and "..": its name and attributes; an empty name
// when the folder holds nothing more.
Result<WIN32_FIND_DATAW> first_entry(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return last_error();
  for (;;) {
    std::wstring_view name = entry.cFileName;
    if (name != L"." && name != L"..") break;
    if (!FindNextFileW(search, &entry)) {
      DWORD error = GetLastError();
      FindClose(search);
      if (error != ERROR_NO_MORE_FILES) return win32_error(error);
      entry.cFileName[0] = L'\0';
      return entry;
    }
  }
  FindClose(search);
  return entry;
}

// Empties the deepest folder one entry at a time, with the folders on the way kept as a list
// rather than as calls, so no depth overflows the stack: a folder within is entered; anything
// else, a link or junction included, is removed itself; an emptied folder is removed and its
// parent looked at again. What is removed leaves the listing, so each look starts afresh.
Status remove_tree_wide(const std::wstring& path) {
  std::vector<std::wstring> folders{path};
  while (!folders.empty()) {
    const std::wstring folder = folders.back();
    Result<WIN32_FIND_DATAW> entry = first_entry(folder);
    if (!entry) return entry.error();
    std::wstring name = entry->cFileName;
    if (name.empty()) {
      if (!RemoveDirectoryW(folder.c_str())) return last_error();
      folders.pop_back();
      continue;
    }
    std::wstring child = folder + L"\\" + name;
    Handle file(open_entry(child, kRemoveAccess));
    if (!file.valid()) return last_error();
    Result<OpenedEntry> opened = what_is_open(file.get(), child, name);
    if (!opened) return opened.error();
    if (opened->what == Opened::through_link) return followed_link_error();
    if (opened->what == Opened::entry && (opened->attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      folders.push_back(std::move(child));
      continue;
    }
    if (Status removed = remove_by_handle(file.get()); !removed) return removed;
  }
  return {};
}

// --- handle-relative creation ------------------------------------------------------------------

using NtCreateFileFunction = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                              PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using RtlNtStatusToDosErrorFunction = ULONG(NTAPI*)(NTSTATUS);

template <class Function>
Function ntdll_function(const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

constexpr NTSTATUS kObjectNameCollision = static_cast<NTSTATUS>(0xC0000035L);
constexpr ULONG kFileOpen = 0x00000001;
constexpr ULONG kFileNonDirectoryFile = 0x00000040;
constexpr ULONG kFileDirectoryFile = 0x00000001;
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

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
  if (!create) return static_cast<NTSTATUS>(0xC0000002L);  // not implemented
  UNICODE_STRING text;
  text.Buffer = const_cast<PWSTR>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, parent, nullptr);
  IO_STATUS_BLOCK io{};
  opened = INVALID_HANDLE_VALUE;
  NTSTATUS status = create(&opened, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, kShareAll,
                           disposition, options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  if (status < 0) opened = INVALID_HANDLE_VALUE;
  return status;
}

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

  // Whether `entry`, opened as `name` in this folder, is what a link pointed to rather than the
  // entry itself. The system says so with a name-surrogate reparse tag; Wine has no tag for the
  // links of the Unix side and opens their targets, which resolve to a path other than this
  // folder's own followed by the name.
  Result<bool> holds_link(HANDLE entry, const std::wstring& name) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &tag, sizeof tag)) return last_error();
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return tag.ReparseTag == 0 || IsReparseTagNameSurrogate(tag.ReparseTag);
    if (!resolved_) {
      Result<std::wstring> resolved = final_path_of(handle_.get());
      if (!resolved) return resolved.error();
      resolved_ = *resolved;
      if (!resolved_->empty() && resolved_->back() != L'\\') *resolved_ += L'\\';
    }
    Result<std::wstring> resolved = final_path_of(entry);
    if (!resolved) return resolved.error();
    return !same_path(*resolved, *resolved_ + name);
  }

 private:
  Handle handle_;
  std::string path_;
  // This folder's own path with every link resolved, asked for once.
  std::optional<std::wstring> resolved_;
};

Error link_refused() { return Error{"it is a link or junction, which is never followed here"}; }

}  // namespace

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
  Result<bool> link = folder.holds_link(child.get(), *stored);
  if (!link) return link.error();
  if (*link) return link_refused();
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
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(taken.get(), FileAttributeTagInfo, &tag, sizeof tag)) return last_error();
    bool is_link = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag.ReparseTag);
    if (!is_link) {
      if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return win32_error(ERROR_ACCESS_DENIED);
      Result<bool> through = folder.holds_link(taken.get(), *stored);
      if (!through) return through.error();
      if (*through) return followed_link_error();
    }
    if (Status removed = remove_by_handle(taken.get()); !removed) return removed.error();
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
