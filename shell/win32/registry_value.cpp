/*
 * Reads a string or DWORD registry value as text, so that callers compare both kinds alike: a
 * DWORD 0 reads as L"0". A missing key, a missing value, another type or a failed read gives
 * nothing.
 */
#include "shell/win32/registry_value.h"

#include <cwchar>
#include <string>

#include "platform/win32/handle.h"

namespace ventrel {

std::optional<std::wstring> read_registry_value(HKEY root, REGSAM view, const std::wstring& key, const wchar_t* name) {
  RegistryKeyHandle handle;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, handle.out()) != ERROR_SUCCESS) return std::nullopt;
  DWORD bytes = 0;
  DWORD type = 0;
  constexpr DWORD kinds = RRF_RT_REG_SZ | RRF_RT_REG_DWORD;
  // The first call passes no buffer and learns just the type and size.
  if (RegGetValueW(handle.get(), nullptr, name, kinds, &type, nullptr, &bytes) != ERROR_SUCCESS || bytes == 0) {
    return std::nullopt;
  }
  if (type == REG_DWORD) {
    DWORD number = 0;
    bytes = sizeof(number);
    if (RegGetValueW(handle.get(), nullptr, name, kinds, nullptr, &number, &bytes) != ERROR_SUCCESS) return std::nullopt;
    // Digits only, so widened one by one; std::to_wstring would bring the wide printf into the exe.
    const std::string digits = std::to_string(number);
    return std::wstring(digits.begin(), digits.end());
  }
  // The size is in bytes and includes the terminator: "0" takes 4 bytes, so 2 characters, cut to 1
  // below.
  std::wstring text(bytes / sizeof(wchar_t), L'\0');
  if (RegGetValueW(handle.get(), nullptr, name, kinds, nullptr, text.data(), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  text.resize(wcsnlen(text.c_str(), text.size()));
  return text;
}

}  // namespace ventrel
