#include <vector>

#include "platform/win32/wide.h"
#include "platform/win32/win32_platform.h"

namespace ventrel {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }

 private:
  HANDLE handle_;
};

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

HANDLE open_for_writing(const std::string& path) {
  return CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

class Win32OutputFile : public OutputFile {
 public:
  explicit Win32OutputFile(HANDLE handle) : handle_(handle) {}
  Status write(std::string_view bytes) override { return write_all(handle_.get(), bytes); }
  Status set_modified_time(std::int64_t unix_seconds) override {
    // FILETIME counts 100 ns steps from 1601-01-01.
    std::int64_t ticks = (unix_seconds + 11644473600LL) * 10000000LL;
    if (ticks < 0) ticks = 0;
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

bool is_link_entry(DWORD attributes, DWORD reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT);
}

// Removes a link or junction itself, never what it points to.
DWORD remove_link(const std::wstring& path, DWORD attributes) {
  BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str())
                                                        : DeleteFileW(path.c_str());
  return removed ? 0 : GetLastError();
}

DWORD remove_file(const std::wstring& path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  return DeleteFileW(path.c_str()) ? 0 : GetLastError();
}

DWORD remove_tree_wide(const std::wstring& path) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD error = 0;
  do {
    std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    std::wstring child = path + L"\\" + name;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      error = remove_link(child, entry.dwFileAttributes);
    } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      error = remove_tree_wide(child);
    } else {
      error = remove_file(child, entry.dwFileAttributes);
    }
  } while (!error && FindNextFileW(search, &entry));
  if (!error && GetLastError() != ERROR_NO_MORE_FILES) error = GetLastError();
  FindClose(search);
  if (error) return error;
  return RemoveDirectoryW(path.c_str()) ? 0 : GetLastError();
}

}  // namespace

Result<FileAttributes> Win32Platform::attributes(const std::string& path) {
  // Opening the path follows links to their target, as the attributes must describe the target.
  Handle file(CreateFileW(to_wide(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return last_error();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) return last_error();
  return FileAttributes{(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

EntryKind Win32Platform::entry_kind(const std::string& path) {
  WIN32_FIND_DATAW entry;
  std::wstring wide = to_wide(path);
  while (!wide.empty() && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
  HANDLE search = FindFirstFileW(wide.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    // FindFirstFile cannot look at a drive root; those are folders when they exist.
    return is_directory(to_wide(path)) ? EntryKind::directory : EntryKind::missing;
  }
  FindClose(search);
  if (is_link_entry(entry.dwFileAttributes, entry.dwReserved0)) return EntryKind::link;
  if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::directory;
  return EntryKind::file;
}

Result<std::string> Win32Platform::read_file(const std::string& path) {
  Handle file(CreateFileW(to_wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return last_error();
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

Status Win32Platform::write_file(const std::string& path, std::string_view bytes) {
  Handle file(open_for_writing(path));
  if (!file.valid()) return last_error();
  Status written = write_all(file.get(), bytes);
  if (!written) return written;
  if (!CloseHandle(file.release())) return last_error();
  return {};
}

Result<std::unique_ptr<OutputFile>> Win32Platform::create_file(const std::string& path) {
  HANDLE file = open_for_writing(path);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  return std::unique_ptr<OutputFile>(std::make_unique<Win32OutputFile>(file));
}

Status Win32Platform::create_directory(const std::string& path) {
  DWORD error = create_directory_wide(to_wide(path));
  if (error) return win32_error(error);
  return {};
}

Status Win32Platform::create_directories(const std::string& path) {
  DWORD error = create_directories_wide(to_wide(path));
  if (error) return win32_error(error);
  return {};
}

Status Win32Platform::remove_tree(const std::string& path) {
  std::wstring wide = to_wide(path);
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(wide.c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    FindClose(search);
    if (is_link_entry(entry.dwFileAttributes, entry.dwReserved0)) {
      DWORD error = remove_link(wide, entry.dwFileAttributes);
      if (error) return win32_error(error);
      return {};
    }
  }
  DWORD error = remove_tree_wide(wide);
  if (error) return win32_error(error);
  return {};
}

Status Win32Platform::remove_entry(const std::string& path) {
  std::wstring wide = to_wide(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
  DWORD error = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? remove_link(wide, attributes)
                                                            : remove_file(wide, attributes);
  if (error) return win32_error(error);
  return {};
}

Result<std::string> Win32Platform::final_path(const std::string& path) {
  Handle file(CreateFileW(to_wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return last_error();
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                             VOLUME_NAME_DOS);
    if (length == 0) return last_error();
    if (length < buffer.size()) {
      buffer.resize(length);
      return from_wide(buffer);
    }
    buffer.resize(length + 1);
  }
}

}  // namespace ventrel
