/*
 * Picks the WebView2 runtime the program will load and logs the choice. choose_webview2_runtime
 * first reads the overrides, since they can name a folder outright or reverse the channel search.
 * A named folder becomes a runtime without any check of the disk; otherwise the registry records
 * are tried channel by channel until one passes the version and DLL checks. Nothing is kept
 * between calls, and failures come back as empty optionals, with the reasons going to the run log.
 */
#include "shell/win32/webview2_runtime.h"

#include <windows.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "core/run_log.h"
#include "platform/win32/wide.h"
#include "shell/win32/registry_value.h"

namespace ventrel {
namespace {

// EdgeUpdate's application ids of the runtime, stable channel first.
constexpr const wchar_t* channel_ids[] = {
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
    L"{BE59E8FD-089A-411B-A3B0-051D9E417818}"};
// Paired with channel_ids by index, so both tables must keep the same order and length.
constexpr const char* channel_names[] = {"stable", "beta", "dev", "canary", "internal"};

// Begins with a backslash, so it is appended to folders whose trailing separators have been
// stripped.
constexpr std::wstring_view client_dll_below_folder = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

std::optional<std::wstring> environment_value(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  // The size query counts the terminating null, so 1 means the variable is set but empty.
  if (size <= 1) return std::nullopt;  // unset or empty
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  // On success the length excludes the null and is below size. A length of size or more means the
  // value grew between the two calls, and the buffer doesn't hold it.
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
      // The exe name is empty when the module path could not be read; then just the "*" value
      // applies.
      if (name.empty()) continue;
      // An empty policy value counts as unset, so the search goes on to the next name or root.
      if (auto value = read_registry_value(root, 0, key, name.c_str()); value && !value->empty()) return value;
    }
  }
  return std::nullopt;
}

std::wstring exe_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A truncated path reports the full buffer size, so only a smaller length proves the path
    // complete. Otherwise the buffer doubles, from 260 to 520 characters and so on, and the call
    // is repeated.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The runtime a record names, or why there is none there (`passed_over`).
std::optional<WebView2Runtime> runtime_in_folder(std::wstring folder, std::string& passed_over) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  const size_t slash = folder.find_last_of(L"\\/");
  // Also catches an empty record, or one made up of separators alone, since stripping leaves
  // nothing to search.
  if (slash == std::wstring::npos) {
    passed_over = "not a folder's full path";
    return std::nullopt;
  }
  std::wstring version = folder.substr(slash + 1);
  const auto parsed = parse_runtime_version(version);
  if (!parsed) {
    passed_over = "its last part is no version";
    return std::nullopt;
  }
  if (*parsed < minimum_webview2_runtime) {
    passed_over = "older than 86.0.616.0";
    return std::nullopt;
  }
  std::wstring client_dll = folder + std::wstring(client_dll_below_folder);
  if (!is_file(client_dll)) {
    passed_over = "no " + from_wide(client_dll);
    return std::nullopt;
  }
  // The record text stays empty here; find_webview2_runtime fills it in, as it knows the channel
  // and registry place.
  return WebView2Runtime{std::move(folder), std::move(version), std::move(client_dll), {}};
}

}  // namespace

std::optional<RuntimeVersion> parse_runtime_version(std::wstring_view text) {
  RuntimeVersion version{};
  size_t part = 0;
  size_t digits = 0;
  for (wchar_t c : text) {
    if (c >= L'0' && c <= L'9') {
      // Nine digits give at most 999999999, which fits a 32-bit unsigned long, so the
      // multiplication below cannot overflow.
      if (++digits > 9) return std::nullopt;
      version[part] = version[part] * 10 + static_cast<unsigned long>(c - L'0');
    } else if (c == L'.' && digits > 0 && part < 3) {
      ++part;
      digits = 0;
    } else {
      return std::nullopt;
    }
  }
  // "120.0.2210.91" ends in part 3 with two digits and passes; "1.2.3" stops at part 2, and
  // "1.2.3." has no digits after its last dot.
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
  // An unset preference compares unequal to the text, so it leaves the normal order.
  overrides.reverse_channel_search = preference == L"1";
  return overrides;
}

WebView2Runtime fixed_webview2_runtime(std::wstring folder, std::wstring_view exe_folder) {
  while (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  const bool absolute = folder.size() >= 2 && (folder[1] == L':' || (folder[0] == L'\\' && folder[1] == L'\\'));
  // With the exe in C:\App, "bin\runtime" becomes C:\App\bin\runtime. Without a known exe folder
  // the path stays relative.
  if (!absolute && !exe_folder.empty()) folder = std::wstring(exe_folder) + L"\\" + folder;
  const size_t slash = folder.find_last_of(L"\\/");
  std::wstring version = slash == std::wstring::npos ? folder : folder.substr(slash + 1);
  std::wstring client_dll = folder + std::wstring(client_dll_below_folder);
  return WebView2Runtime{std::move(folder), std::move(version), std::move(client_dll), {}, true};
}

std::optional<WebView2Runtime> find_webview2_runtime(std::wstring_view client_state_key, bool reverse_channels) {
  struct Place {
    HKEY root;
    REGSAM view;
    const char* name;
  };
  // Microsoft's documented detection order: the machine-wide install first, then the per-user one.
  const Place places[] = {{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, "HKLM (32-bit view)"},
                          {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, "HKLM (64-bit view)"},
                          {HKEY_CURRENT_USER, 0, "HKCU"}};
  // Indices are reversed rather than the tables, so each id keeps its name: 0 to 4 becomes 4 to 0.
  std::vector<std::size_t> channels(std::size(channel_ids));
  for (std::size_t i = 0; i < channels.size(); ++i) channels[i] = i;
  if (reverse_channels) std::reverse(channels.begin(), channels.end());
  bool any_record = false;
  for (std::size_t channel : channels) {
    const std::wstring key = std::wstring(client_state_key) + L"\\" + channel_ids[channel];
    for (const Place& place : places) {
      if (auto folder = read_registry_value(place.root, place.view, key, L"EBWebView")) {
        any_record = true;
        const std::string record = std::string("the ") + channel_names[channel] + " channel's record, " + place.name;
        // Copied before the folder is moved into the check below, because the log note still needs
        // it.
        const std::string named = from_wide(*folder);
        std::string passed_over;
        if (auto runtime = runtime_in_folder(std::move(*folder), passed_over)) {
          runtime->record = record;
          return runtime;
        }
        run_log::note("runtime: passed over \"" + named + "\" (" + record + "): " + passed_over);
      }
    }
  }
  // Tells an absent installation apart from records that were found but rejected, which have their
  // own notes.
  if (!any_record) run_log::note("runtime: EdgeUpdate has no record of a WebView2 runtime in any channel");
  return std::nullopt;
}

RuntimeChoice choose_webview2_runtime() {
  const std::wstring exe = exe_path();
  const size_t slash = exe.find_last_of(L'\\');
  const std::wstring exe_name = slash == std::wstring::npos ? exe : exe.substr(slash + 1);
  const std::wstring exe_folder = slash == std::wstring::npos ? std::wstring() : exe.substr(0, slash);
  RuntimeChoice choice{read_runtime_overrides(exe_name), std::nullopt};
  if (choice.overrides.browser_folder) {
    choice.runtime = fixed_webview2_runtime(*choice.overrides.browser_folder, exe_folder);
    run_log::note("runtime: Fixed Version " + from_wide(choice.runtime->version) + " in \"" +
                  from_wide(choice.runtime->folder) + "\", as WEBVIEW2_BROWSER_EXECUTABLE_FOLDER or its policy names it");
  } else if ((choice.runtime = find_webview2_runtime(edge_update_client_state, choice.overrides.reverse_channel_search))) {
    run_log::note("runtime: Evergreen " + from_wide(choice.runtime->version) + " in \"" +
                  from_wide(choice.runtime->folder) + "\", recorded by EdgeUpdate in " + choice.runtime->record);
  } else {
    run_log::note("runtime: none usable installed (the records passed over are above)");
  }
  return choice;
}

}  // namespace ventrel
