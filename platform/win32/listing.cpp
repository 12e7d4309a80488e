#include "platform/win32/errors.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "platform/system_platform.h"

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
  DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) return win32_error(error);
  return names;
}

}  // namespace ventrel
