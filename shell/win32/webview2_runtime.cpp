#include "shell/win32/webview2_runtime.h"

#include <windows.h>

#include <cwchar>

#include "platform/win32/handle.h"

namespace ventrel {
namespace {

// EdgeUpdate's application ids of the runtime, stable channel first.
constexpr const wchar_t* channel_ids[] = {
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
    L"{BE59E8FD-089A-411B-A3B0-051D9E417818}"};

constexpr std::wstring_view client_dll_below_folder = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

std::optional<std::wstring> read_string(HKEY root, REGSAM view, const std::wstring& key, const wchar_t* name) {
  RegistryKeyHandle handle;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, handle.out()) != ERROR_SUCCESS) return std::nullopt;
  DWORD bytes = 0;
  if (RegGetValueW(handle.get(), nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS || bytes == 0) {
    return std::nullopt;
  }
  std::wstring text(bytes / sizeof(wchar_t), L'\0');
  if (RegGetValueW(handle.get(), nullptr, name, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  text.resize(wcsnlen(text.c_str(), text.size()));
  return text;
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<WebView2Runtime> runtime_in_folder(std::wstring folder) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  const size_t slash = folder.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return std::nullopt;
  std::wstring version = folder.substr(slash + 1);
  const auto parsed = parse_runtime_version(version);
  if (!parsed || *parsed < minimum_webview2_runtime) return std::nullopt;
  std::wstring client_dll = folder + std::wstring(client_dll_below_folder);
  if (!is_file(client_dll)) return std::nullopt;
  return WebView2Runtime{std::move(folder), std::move(version), std::move(client_dll)};
}

}  // namespace

std::optional<RuntimeVersion> parse_runtime_version(std::wstring_view text) {
  RuntimeVersion version{};
  size_t part = 0;
  size_t digits = 0;
  for (wchar_t c : text) {
    if (c >= L'0' && c <= L'9') {
      if (++digits > 9) return std::nullopt;
      version[part] = version[part] * 10 + static_cast<unsigned long>(c - L'0');
    } else if (c == L'.' && digits > 0 && part < 3) {
      ++part;
      digits = 0;
    } else {
      return std::nullopt;
    }
  }
  if (part != 3 || digits == 0) return std::nullopt;
  return version;
}

std::optional<WebView2Runtime> find_webview2_runtime(std::wstring_view client_state_key) {
  struct Place {
    HKEY root;
    REGSAM view;
  };
  // Microsoft's documented detection order: the machine-wide install first, then the per-user one.
  const Place places[] = {
      {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}, {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY}, {HKEY_CURRENT_USER, 0}};
  for (const wchar_t* channel : channel_ids) {
    const std::wstring key = std::wstring(client_state_key) + L"\\" + channel;
    for (const Place& place : places) {
      if (auto folder = read_string(place.root, place.view, key, L"EBWebView")) {
        if (auto runtime = runtime_in_folder(std::move(*folder))) return runtime;
      }
    }
  }
  return std::nullopt;
}

}  // namespace ventrel
