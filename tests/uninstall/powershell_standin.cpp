// ventrel-powershell: the part of PowerShell that the uninstall script's last step uses, for test
// prefixes under Wine, whose own powershell.exe does nothing. The script-run test puts it first on
// PATH as powershell.exe.
//
//   powershell [-NoProfile] [-WindowStyle STYLE] -Command "STATEMENTS"
//
// Of the statements it understands `$NAME=$env:VARIABLE` and `Remove-Item -LiteralPath $NAME
// -Recurse`, which removes that folder with everything in it (a link or junction inside is removed
// itself, never followed). Everything else is skipped: the waits (the test waits on its own) and the
// shutdown step's pipe write, which the script wraps in try/catch anyway.

#include <windows.h>

#include <cwctype>
#include <map>
#include <string>

namespace {

std::wstring identifier_at(const std::wstring& text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && (std::iswalnum(text[end]) || text[end] == L'_')) ++end;
  return text.substr(at, end - at);
}

bool remove_tree(const std::wstring& path) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = path + L"\\" + name;
      bool is_folder = entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        SetFileAttributesW(child.c_str(), entry.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
      }
      if (is_folder && !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        remove_tree(child);
      } else if (is_folder) {
        RemoveDirectoryW(child.c_str());
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  return RemoveDirectoryW(path.c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring command;
  for (int i = 1; i + 1 < argc; ++i) {
    if (_wcsicmp(argv[i], L"-Command") == 0) command = argv[i + 1];
  }
  std::map<std::wstring, std::wstring> variables;
  const std::wstring from_env = L"=$env:";
  for (std::size_t at = command.find(from_env); at != std::wstring::npos; at = command.find(from_env, at + 1)) {
    std::size_t name_start = command.rfind(L'$', at);
    if (name_start == std::wstring::npos) continue;
    std::wstring name = command.substr(name_start + 1, at - name_start - 1);
    std::wstring variable = identifier_at(command, at + from_env.size());
    wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(variable.c_str(), value, 32768);
    variables[name] = std::wstring(value, length);
  }
  const std::wstring removal = L"Remove-Item -LiteralPath $";
  std::size_t at = command.find(removal);
  if (at == std::wstring::npos || command.find(L"-Recurse", at) == std::wstring::npos) return 0;
  auto target = variables.find(identifier_at(command, at + removal.size()));
  if (target == variables.end() || target->second.empty()) return 1;
  return remove_tree(target->second) ? 0 : 1;
}
