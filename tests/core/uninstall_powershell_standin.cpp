// ventrel-powershell: the parts of PowerShell that the uninstall script uses, for test prefixes
// under Wine, whose own powershell.exe does nothing. The script-run test puts it first on PATH as
// powershell.exe.
//
//   powershell [-NoProfile] [-WindowStyle STYLE] -Command "STATEMENTS"
//
// Of the statements it understands:
//   $NAME=$env:VARIABLE
//   $NAME=[Environment]::GetFolderPath('Desktop')    the shell's Desktop folder (User Shell
//       Folders), or "" when that folder does not exist, as .NET answers
//   if ($NAME) { [System.IO.File]::Delete([System.IO.Path]::Combine($NAME,'FILE')) }
//       deletes that one file when $NAME is not empty (without the `if`, also when it is)
//   Start-Sleep -Seconds N; for($i=0;$i -lt TRIES;$i++){ try { Remove-Item -LiteralPath $NAME
//   -Recurse ...; break } catch { Start-Sleep -Milliseconds PAUSE } }
//       after N seconds, removes that folder with everything in it (a link or junction inside is
//       removed itself, never followed), trying TRIES times PAUSE ms apart
// Everything else is skipped, such as the shutdown step's pipe write, which the script wraps in
// try/catch anyway. It runs in the working folder it was started in, as PowerShell does, so that
// folder cannot be removed while it runs.

#include <windows.h>
#include <shlobj.h>

#include <cstdlib>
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

// The number right after `prefix` in `text`, or `fallback` when there is none.
unsigned long number_after(const std::wstring& text, const std::wstring& prefix, unsigned long fallback) {
  const std::size_t at = text.find(prefix);
  if (at == std::wstring::npos) return fallback;
  return std::wcstoul(text.c_str() + at + prefix.size(), nullptr, 10);
}

std::wstring desktop_folder() {
  wchar_t path[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_DESKTOP, nullptr, SHGFP_TYPE_CURRENT, path))) return L"";
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return L"";
  return path;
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
  const std::wstring from_desktop = L"=[Environment]::GetFolderPath('Desktop')";
  if (const std::size_t at = command.find(from_desktop); at != std::wstring::npos) {
    const std::size_t name_start = command.rfind(L'$', at);
    if (name_start != std::wstring::npos) variables[command.substr(name_start + 1, at - name_start - 1)] = desktop_folder();
  }

  const std::wstring file_delete = L"[System.IO.File]::Delete([System.IO.Path]::Combine($";
  if (const std::size_t at = command.find(file_delete); at != std::wstring::npos) {
    const std::wstring name = identifier_at(command, at + file_delete.size());
    const std::size_t quote = command.find(L'\'', at + file_delete.size());
    const std::size_t end = quote == std::wstring::npos ? quote : command.find(L'\'', quote + 1);
    if (end == std::wstring::npos) return 1;
    const std::wstring file = command.substr(quote + 1, end - quote - 1);
    const std::wstring folder = variables[name];
    const bool guarded = command.find(L"if ($" + name + L")") != std::wstring::npos;
    if (!(guarded && folder.empty())) {
      const bool separated = folder.empty() || folder.back() == L'\\';
      DeleteFileW((folder + (separated ? L"" : L"\\") + file).c_str());
    }
  }

  const std::wstring removal = L"Remove-Item -LiteralPath $";
  std::size_t at = command.find(removal);
  if (at == std::wstring::npos || command.find(L"-Recurse", at) == std::wstring::npos) return 0;
  auto target = variables.find(identifier_at(command, at + removal.size()));
  if (target == variables.end() || target->second.empty()) return 1;
  Sleep(1000 * number_after(command, L"Start-Sleep -Seconds ", 0));
  const unsigned long tries = number_after(command, L"$i -lt ", 1);
  const unsigned long pause = number_after(command, L"Start-Sleep -Milliseconds ", 0);
  for (unsigned long i = 0; i < tries; ++i) {
    if (remove_tree(target->second)) return 0;
    Sleep(pause);
  }
  return 1;
}
