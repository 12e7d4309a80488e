/*
 * Asks Windows for a known folder's path, an environment variable's value and a pause. Paths and
 * values leave as UTF-8 through from_wide. A variable's value is fetched in two calls, size first,
 * then checked for unpaired surrogates, which decide whether the value itself or an escaped,
 * quoted rendering of it is returned.
 */
#include <shlobj.h>
#include <knownfolders.h>

#include <cstdio>

#include "platform/utf8.h"
#include "platform/win32/wide.h"
#include "platform/system_platform.h"
#include "platform/win32/handle.h"

namespace ventrel {

Result<std::string> SystemPlatform::known_folder(KnownFolder folder) {
  const KNOWNFOLDERID& id = folder == KnownFolder::local_app_data ? FOLDERID_LocalAppData : FOLDERID_Desktop;
  PWSTR path = nullptr;
  HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &path);
  std::string text;
  if (SUCCEEDED(result) && path) text = from_wide(path);
  // Freed on failure too, as SHGetKnownFolderPath requires of its caller; CoTaskMemFree ignores
  // null.
  CoTaskMemFree(path);
  if (FAILED(result)) return win32_error(static_cast<DWORD>(result));
  return text;
}

EnvironmentValue SystemPlatform::environment_variable(const std::string& name) {
  std::wstring wide_name = to_wide(name);
  DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return {EnvironmentValue::State::not_found, {}};
  std::wstring value(size, L'\0');
  DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return {EnvironmentValue::State::not_found, {}};
  // The first call's size counts the terminating null, the second's length does not: "abc" gives
  // 4, then 3, so this cuts the null off.
  value.resize(length);

  bool valid = true;
  std::string display = "\"";
  for (std::size_t i = 0; i < value.size(); ++i) {
    unsigned c = static_cast<unsigned short>(value[i]);
    bool high = c >= 0xD800 && c <= 0xDBFF;
    bool low = c >= 0xDC00 && c <= 0xDFFF;
    if (high && i + 1 < value.size()) {
      unsigned next = static_cast<unsigned short>(value[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // Both halves are converted together, since neither is a character alone.
        display += from_wide(value.substr(i, 2));
        ++i;
        continue;
      }
    }
    if (high || low) {
      valid = false;
      char escaped[16];
      std::snprintf(escaped, sizeof escaped, "\\u{%x}", c);
      display += escaped;
    } else if (c == '"' || c == '\\') {
      display += '\\';
      display += static_cast<char>(c);
    } else {
      display += from_wide(value.substr(i, 1));
    }
  }
  if (valid) return {EnvironmentValue::State::found, from_wide(value)};
  return {EnvironmentValue::State::not_unicode, display + "\""};
}

void SystemPlatform::sleep_ms(std::uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace ventrel
