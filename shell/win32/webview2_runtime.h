#pragma once

// Finding the installed WebView2 runtime the way Microsoft's loader library does: EdgeUpdate
// records, per release channel, the versioned folder of the runtime it installed (value
// "EBWebView" of its ClientState key, for the user in HKCU or for the machine in HKLM); the
// runtime's entry point is EBWebView\x64\EmbeddedBrowserWebView.dll in that folder.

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
};

inline constexpr std::wstring_view edge_update_client_state = L"Software\\Microsoft\\EdgeUpdate\\ClientState";

// "a.b.c.d" with four decimal parts; nothing for anything else.
std::optional<RuntimeVersion> parse_runtime_version(std::wstring_view text);

// Checks the channels stable, beta, dev, canary, internal in that order, each machine-wide first
// (32-bit registry view, where EdgeUpdate writes, then the 64-bit view), then for the user, the
// order Microsoft documents for detecting an installed runtime. The first record whose version is
// at least the minimum and whose DLL exists wins.
// `client_state_key` is the parent of the channel keys; tests point it elsewhere.
std::optional<WebView2Runtime> find_webview2_runtime(std::wstring_view client_state_key = edge_update_client_state);

}  // namespace ventrel
