// Files and folders named by their paths: what an entry is, reading and writing whole files, and
// making folders.

#include <optional>
#include <vector>

#include "platform/system_platform.h"
#include "platform/win32/entry_paths.h"
#include "platform/win32/handle.h"
#include "platform/win32/links.h"
#include "platform/win32/opening.h"
#include "platform/win32/output_file.h"
#include "platform/win32/wide.h"

namespace ventrel {

namespace {

using win32::kShareAll;

// Creates the file, or truncates the one there. Not in one CREATE_ALWAYS: under Wine a Unix link
// to nothing is invisible, and creating the file would create the link's target wherever it
// points. Creating anew fails on it ("exists"), and opening what exists finds nothing.
HANDLE open_for_writing(const std::string& path) {
  std::wstring wide = to_long_path(path);
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
  return CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
  std::optional<std::wstring> folder = path;
  while (folder && !is_directory(*folder)) {
    missing.push_back(*folder);
    folder = win32::parent_folder(*folder);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (DWORD error = create_directory_wide(*it)) return error;
  }
  return 0;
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
  std::wstring wide = win32::entry_path(path);
  Handle file(win32::open_entry(wide, FILE_READ_ATTRIBUTES));
  if (!file.valid()) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME) {
      return EntryKind::missing;
    }
    // Held open without sharing, or not readable: the folder's listing still tells what it is
    // (the reparse tag of a reparse point in dwReserved0).
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(wide.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return EntryKind::missing;
    FindClose(search);
    if (win32::is_link(entry.dwFileAttributes, entry.dwReserved0)) return EntryKind::link;
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::directory : EntryKind::file;
  }
  Result<FILE_ATTRIBUTE_TAG_INFO> tag = win32::tag_of(file.get());
  if (!tag) return EntryKind::other;
  // Where Wine cannot say what the entry resolves to, it is described by what it opened as.
  Result<win32::Opened> what = win32::classify_by_path(file.get(), *tag, wide);
  if (what && *what != win32::Opened::entry) return EntryKind::link;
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
  Status written = win32::write_all(file.get(), bytes);
  if (!written) return written;
  if (!CloseHandle(file.release())) return last_error();
  return {};
}

Result<std::unique_ptr<OutputFile>> SystemPlatform::create_file(const std::string& path) {
  HANDLE file = open_for_writing(path);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  return win32::make_output_file(file);
}

Status SystemPlatform::create_directory(const std::string& path) {
  DWORD error = create_directory_wide(win32::entry_path(path));
  if (error) return win32_error(error);
  return {};
}

Status SystemPlatform::create_directories(const std::string& path) {
  DWORD error = create_directories_wide(win32::entry_path(path));
  if (error) return win32_error(error);
  return {};
}

}  // namespace ventrel
