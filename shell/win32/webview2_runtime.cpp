#include "shell/win32/webview2_runtime.h"

#include <windows.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "shell/win32/registry_value.h"

namespace ventrel {
namespace {

// EdgeUpdate's application ids of the runtime, stable channel first.
constexpr const wchar_t* channel_ids[] = {
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
    L"{BE59E8FD-089A-411B-A3B0-051D9E417818}"};

constexpr std::wstring_view client_dll_below_folder = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

std::optional<std::wstring> environment_value(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size <= 1) return std::nullopt;  // unset or empty
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  if (length == 0 || length >= size) return std::nullopt;
  value.resize(length);
  return value;
}

// One override: the environment variable, else the policy value (machine before user, the exe's
// own value before "*"), as the loader's documentation orders them.
std::optional<std::wstring> override_value(const wchar_t* variable, const wchar_t* setting, std::wstring_view exe_name,
                                           std::wstring_view policy_key) {
  if (auto value = environment_value(variable)) return value;
  const std::wstring key = std::wstring(policy_key) + L"\\" + setting;
  const std::wstring names[] = {std::wstring(exe_name), L"*"};
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    for (const std::wstring& name : names) {
      if (name.empty()) continue;
      if (auto value = read_registry_value(root, 0, key, name.c_str()); value && !value->empty()) return value;
    }
  }
  return std::nullopt;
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

RuntimeOverrides read_runtime_overrides(std::wstring_view exe_name, std::wstring_view policy_key) {
  RuntimeOverrides overrides;
  overrides.browser_folder =
      override_value(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"BrowserExecutableFolder", exe_name, policy_key);
  overrides.user_data_folder = override_value(L"WEBVIEW2_USER_DATA_FOLDER", L"UserDataFolder", exe_name, policy_key);
  overrides.additional_arguments =
      override_value(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"AdditionalBrowserArguments", exe_name, policy_key);
  const auto preference =
      override_value(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"ReleaseChannelPreference", exe_name, policy_key);
  overrides.reverse_channel_search = preference == L"1";
  return overrides;
}

WebView2Runtime fixed_webview2_runtime(std::wstring folder, std::wstring_view exe_folder) {
  while (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  const bool absolute = folder.size() >= 2 && (folder[1] == L':' || (folder[0] == L'\\' && folder[1] == L'\\'));
  if (!absolute && !exe_folder.empty()) folder = std::wstring(exe_folder) + L"\\" + folder;
  const size_t slash = folder.find_last_of(L"\\/");
  std::wstring version = slash == std::wstring::npos ? folder : folder.substr(slash + 1);
  std::wstring client_dll = folder + std::wstring(client_dll_below_folder);
  return WebView2Runtime{std::move(folder), std::move(version), std::move(client_dll)};
}

std::optional<WebView2Runtime> find_webview2_runtime(std::wstring_view client_state_key, bool reverse_channels) {
  struct Place {
    HKEY root;
    REGSAM view;
  };
  // Microsoft's documented detection order: the machine-wide install first, then the per-user one.
  const Place places[] = {
      {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}, {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY}, {HKEY_CURRENT_USER, 0}};
  std::vector<const wchar_t*> channels(std::begin(channel_ids), std::end(channel_ids));
  if (reverse_channels) std::reverse(channels.begin(), channels.end());
  for (const wchar_t* channel : channels) {
    const std::wstring key = std::wstring(client_state_key) + L"\\" + channel;
    for (const Place& place : places) {
      if (auto folder = read_registry_value(place.root, place.view, key, L"EBWebView")) {
        if (auto runtime = runtime_in_folder(std::move(*folder))) return runtime;
      }
    }
  }
  return std::nullopt;
}

}  // namespace ventrel
