/*
 * Turns the values of one registry key into plain name=value lines that a test can compare. On
 * Windows it enumerates the real key; elsewhere it parses the .reg file whose path registry_file()
 * builds, undoing its escapes and hex forms. Numbers come out in decimal on both sides.
 * registry_string() searches those same lines, so it depends on their exact format.
 */
#include "tests/support/registry_view.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/utf8.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#endif

namespace ventrel::testing {

std::string registry_file(const std::string& local_app_data, const std::string& subkey) {
  std::string relative = subkey;
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  return local_app_data + "/ventrel/registry/HKEY_CURRENT_USER/" + relative + ".reg";
}

std::vector<std::string> registry_values([[maybe_unused]] const std::string& local_app_data,
                                         const std::string& subkey) {
  std::vector<std::string> values;
#ifdef _WIN32
  RegistryKeyHandle key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, to_wide(subkey).c_str(), 0, KEY_READ, key.out())) return values;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD name_length = 256, type = 0, size = 0;
    BYTE data[4096];
    // Both lengths are in-out parameters that the call overwrites with the actual sizes, so they
    // are set back to the full buffer sizes for each value.
    size = sizeof data;
    if (RegEnumValueW(key.get(), index, name, &name_length, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    std::string line = from_wide(std::wstring_view(name, name_length)) + "=";
    if (type == REG_SZ) {
      // The data must be the text and exactly one terminating NUL.
      std::wstring text(reinterpret_cast<const wchar_t*>(data), size / 2);
      EXPECT_TRUE(size % 2 == 0 && !text.empty() && text.back() == L'\0') << line;
      text.pop_back();
      EXPECT_EQ(text.find(L'\0'), std::wstring::npos) << line;
      line += from_wide(text);
    } else if (type == REG_DWORD && size == 4) {
      line += "dword:" + std::to_string(data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24);
    } else {
      line += "type " + std::to_string(type) + ", " + std::to_string(size) + " bytes";
    }
    values.push_back(line);
  }
#else
  Result<std::string> read = system_platform().read_file(registry_file(local_app_data, subkey));
  if (!read) return values;
  const std::string& text = *read;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    // The last line may lack a newline: find then gives npos, substr takes the rest, and start
    // moves to the end to stop the loop.
    start = end == std::string::npos ? text.size() : end + 1;
    if (line.empty() || line[0] != '"') continue;
    // A string the stand-in could not quote on one line: UTF-16LE code units in hex, NUL-terminated.
    if (std::size_t hex = line.find("\"=hex(1):"); hex != std::string::npos) {
      std::u16string units;
      // The 9 skips the marker just found. Each unit is two hex bytes, low byte first, and takes 6
      // characters with its commas; the last has no trailing comma, hence the 5. So 41,00,00,00
      // gives 'A' and then the NUL.
      for (std::size_t i = hex + 9; i + 5 <= line.size(); i += 6) {
        units += static_cast<char16_t>(std::stoul(line.substr(i, 2), nullptr, 16) |
                                       std::stoul(line.substr(i + 3, 2), nullptr, 16) << 8);
      }
      EXPECT_TRUE(!units.empty() && units.back() == u'\0') << line;
      if (!units.empty()) units.pop_back();
      std::string text;
      for (char16_t unit : units) utf8::append(text, unit);
      values.push_back(line.substr(1, hex - 1) + "=" + text);
      continue;
    }
    std::string decoded;
    // A backslash makes the next character literal, and bare quotes are dropped: "Dir"="C:\\a"
    // becomes Dir=C:\a.
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\') {
        decoded += line[++i];
      } else if (line[i] != '"') {
        decoded += line[i];
      }
    }
    std::size_t dword = decoded.find("=dword:");
    if (dword != std::string::npos) {
      // The file stores numbers in hex, so =dword:00000010 becomes =dword:16, matching the Windows
      // branch.
      decoded = decoded.substr(0, dword) + "=dword:" + std::to_string(std::stoul(decoded.substr(dword + 7), nullptr, 16));
    }
    values.push_back(decoded);
  }
#endif
  return values;
}

std::optional<std::string> registry_string(const std::string& local_app_data, const std::string& subkey,
                                           const std::string& name) {
  for (const std::string& value : registry_values(local_app_data, subkey)) {
    // Including the '=' keeps a longer name with the same beginning from matching. The second
    // comparison runs only after the first has matched, so its start is in range even for an empty
    // string value, which is returned as empty text rather than nullopt.
    if (value.compare(0, name.size() + 1, name + "=") == 0 && value.compare(name.size() + 1, 6, "dword:") != 0) {
      return value.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

}  // namespace ventrel::testing
