#include "platform/win32/wide.h"

#include <windows.h>

#include "platform/utf8.h"

namespace ventrel {

std::wstring to_wide(std::string_view utf8_text) {
  std::u16string units = utf8::to_utf16(utf8_text);
  return std::wstring(units.begin(), units.end());
}

std::string from_wide(std::wstring_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    std::uint32_t c = static_cast<std::uint16_t>(utf16[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size()) {
      std::uint32_t low = static_cast<std::uint16_t>(utf16[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        utf8::append(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    utf8::append(out, c);
  }
  return out;
}

namespace {

bool starts_with(std::wstring_view text, std::wstring_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::wstring to_long_path(std::string_view utf8_text) {
  std::wstring path = to_wide(utf8_text);
  if (path.empty() || starts_with(path, L"\\\\?\\") || starts_with(path, L"\\\\.\\")) return path;
  // The same normalisation the system applies to a path without the prefix, so the prefix changes
  // nothing but the length limit.
  std::wstring full(path.size() + MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return path;
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    // With too small a buffer the call returns the size needed, terminator included, so the next
    // pass fits unless the current folder changes meanwhile.
    full.resize(length);
  }
  // A device name such as NUL comes back as \\.\NUL and must not get a second prefix.
  if (starts_with(full, L"\\\\.\\") || starts_with(full, L"\\\\?\\")) return full;
  if (starts_with(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  return path;
}

std::wstring without_long_prefix(std::wstring_view path) {
  // Tested before the shorter prefix, which matches too and would leave UNC\server\share.
  if (starts_with(path, L"\\\\?\\UNC\\")) return L"\\\\" + std::wstring(path.substr(8));
  if (starts_with(path, L"\\\\?\\")) return std::wstring(path.substr(4));
  return std::wstring(path);
}

}  // namespace ventrel
