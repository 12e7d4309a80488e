/*
 * Lists a folder in two ways: by path through a wildcard search that gives UTF-8 names, and by an
 * open handle through batches of packed records that give UTF-16 names with attributes. Both leave
 * out "." and "..", and both answer an error instead of a partial list when the enumeration stops
 * for a reason other than running out of entries.
 */
#include "platform/win32/listing.h"

#include "platform/system_platform.h"
#include "platform/win32/errors.h"
#include "platform/win32/wide.h"

namespace ventrel {

Result<std::vector<std::string>> SystemPlatform::list_directory(const std::string& path) {
  std::wstring pattern = to_long_path(path);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return last_error();
  std::vector<std::string> names;
  for (;;) {
    std::wstring_view name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(from_wide(name));
    if (!FindNextFileW(search, &entry)) break;
  }
  // Read before FindClose, which could overwrite the thread's last error.
  DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) return win32_error(error);
  return names;
}

namespace win32 {

Result<std::vector<ListedEntry>> list_folder(HANDLE folder) {
  std::vector<ListedEntry> entries;
  std::vector<ULONGLONG> buffer(8192);  // 64 KiB, aligned as the records must be
  FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(folder, kind, buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(ULONGLONG)))) {
      DWORD error = GetLastError();
      if (error == ERROR_NO_MORE_FILES) return entries;
      return win32_error(error);
    }
    // Only the first call may restart the enumeration; restarting again would return the first
    // batch forever.
    kind = FileFullDirectoryInfo;
    const auto* at = reinterpret_cast<const unsigned char*>(buffer.data());
    for (;;) {
      const auto* record = reinterpret_cast<const FILE_FULL_DIR_INFO*>(at);
      // The name has no terminating NUL and its length is in bytes: 10 bytes are 5 characters.
      std::wstring_view name(record->FileName, record->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") entries.push_back({std::wstring(name), record->FileAttributes});
      // 0 marks the last record of this batch, not of the folder, so the outer loop asks again.
      if (record->NextEntryOffset == 0) break;
      at += record->NextEntryOffset;
    }
  }
}

}  // namespace win32

}  // namespace ventrel
