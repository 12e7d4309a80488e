#pragma once

// Finding the WebView2 runtime the way Microsoft's loader library does: EdgeUpdate records, per
// release channel, the versioned folder of the runtime it installed (value "EBWebView" of its
// ClientState key, for the user in HKCU or for the machine in HKLM); the runtime's entry point is
// EBWebView\x64\EmbeddedBrowserWebView.dll in that folder. The user or an administrator can
// override the choice with environment variables and group policy (RuntimeOverrides).

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace ventrel {

using RuntimeVersion = std::array<unsigned long, 4>;

// The oldest runtime that offers the interfaces this backend uses (the 1.0 release's baseline).
inline constexpr RuntimeVersion minimum_webview2_runtime{86, 0, 616, 0};

struct WebView2Runtime {
  std::wstring folder;      // e.g. C:\Program Files (x86)\Microsoft\EdgeWebView\Application\120.0.2210.91
  std::wstring version;     // the folder's last component, e.g. 120.0.2210.91
  std::wstring client_dll;  // folder\EBWebView\x64\EmbeddedBrowserWebView.dll
  std::string record;       // where it was found: "the stable channel's record, HKLM (32-bit view)"
  bool fixed_version = false;  // named by an override (a Fixed Version runtime), not found installed
};

inline constexpr std::wstring_view edge_update_client_state = L"Software\\Microsoft\\EdgeUpdate\\ClientState";

// "a.b.c.d" with four decimal parts; nothing for anything else.
std::optional<RuntimeVersion> parse_runtime_version(std::wstring_view text);

// The loader's documented overrides (WebView2.h, CreateCoreWebView2EnvironmentWithOptions): each
// setting comes from its environment variable when that is set and not empty, otherwise from the
// policy value under HKLM, then HKCU, of Software\Policies\Microsoft\Edge\WebView2\<setting>,
// named after the exe's file name, then "*".
struct RuntimeOverrides {
  std::optional<std::wstring> browser_folder;        // WEBVIEW2_BROWSER_EXECUTABLE_FOLDER: a Fixed Version runtime
  std::optional<std::wstring> user_data_folder;      // WEBVIEW2_USER_DATA_FOLDER
  std::optional<std::wstring> additional_arguments;  // WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS
  bool reverse_channel_search = false;               // WEBVIEW2_RELEASE_CHANNEL_PREFERENCE=1
};

inline constexpr std::wstring_view webview2_policy_key = L"Software\\Policies\\Microsoft\\Edge\\WebView2";

// `exe_name` is the file name the policies are keyed by (e.g. ventrel-setup.exe); tests point
// `policy_key` elsewhere.
RuntimeOverrides read_runtime_overrides(std::wstring_view exe_name,
                                        std::wstring_view policy_key = webview2_policy_key);

// A Fixed Version runtime in `folder` (relative to `exe_folder` unless absolute). Not checked here:
// a folder without the client DLL fails to load, which is a start-up failure of its own, not a
// missing runtime.
WebView2Runtime fixed_webview2_runtime(std::wstring folder, std::wstring_view exe_folder);

// Checks the channels stable, beta, dev, canary, internal in that order (the reverse when
// `reverse_channels`), each machine-wide first
// (32-bit registry view, where EdgeUpdate writes, then the 64-bit view), then for the user, the
// order Microsoft documents for detecting an installed runtime. The first record whose version is
// at least the minimum and whose DLL exists wins; each record passed over on the way, and why, goes
// into the run's log.
// `client_state_key` is the parent of the channel keys; tests point it elsewhere.
std::optional<WebView2Runtime> find_webview2_runtime(std::wstring_view client_state_key = edge_update_client_state,
                                                     bool reverse_channels = false);

// The runtime this program runs with, and the overrides it was chosen by (read for this exe's file
// name). A folder an override names is used as it is: when it holds no runtime, loading it fails
// and says so, rather than claiming that no runtime is installed. Otherwise the installed runtime
// find_webview2_runtime picks; none when none usable is installed. The choice goes into the run's
// log.
struct RuntimeChoice {
  RuntimeOverrides overrides;
  std::optional<WebView2Runtime> runtime;
};
RuntimeChoice choose_webview2_runtime();

}  // namespace ventrel
