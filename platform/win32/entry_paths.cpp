#include "platform/win32/entry_paths.h"

#include "platform/win32/wide.h"

namespace ventrel::win32 {

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Everything up to and with the separator before the last name.
std::wstring with_last_name_cut(const std::wstring& path) {
  std::size_t end = path.size();
  while (end > 0 && is_separator(path[end - 1])) --end;
  while (end > 0 && !is_separator(path[end - 1])) --end;
  return path.substr(0, end);
}

// Trailing separators go, but a drive root's ("X:\") and that of the prefix "\\?\" itself.
void trim_separators(std::wstring& path) {
  while (path.size() > 1 && is_separator(path.back()) && path[path.size() - 2] != L':' && path != L"\\\\?\\") {
    path.pop_back();
  }
}

}  // namespace

std::wstring entry_path(const std::string& path) {
  std::wstring wide = to_long_path(path);
  trim_separators(wide);
  return wide;
}

std::optional<std::wstring> parent_folder(const std::wstring& path) {
  std::wstring parent = with_last_name_cut(path);
  trim_separators(parent);
  // What is left of a root is the prefix "\\?\" alone, or less.
  if (parent.size() <= 4 || parent.size() >= path.size()) return std::nullopt;
  return parent;
}

std::wstring last_name(const std::wstring& path) { return path.substr(with_last_name_cut(path).size()); }

}  // namespace ventrel::win32
