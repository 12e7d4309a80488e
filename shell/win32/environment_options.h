#pragma once

// The options the WebView2 runtime asks its environment for, and the settings of the web view made
// in it. Everything is fixed but the browser arguments, which the user or an administrator may
// give (RuntimeOverrides), and the zoom keys, which the window's configuration turns on.

#include <string>

#include "shell/win32/com.h"
#include "shell/win32/webview2_api.h"

namespace ventrel {

// TargetCompatibleBrowserVersion names the interface baseline the backend was written against; no
// language of our own, no single sign-on with the system's account.
ComPtr<wv2::ICoreWebView2EnvironmentOptions> make_environment_options(std::wstring additional_arguments);

// No developer tools, no host objects, no browser keys: F5, Ctrl+R, Alt+Left/Right and the browser
// keys would reload the page or leave it; editing keys (cut, copy, paste) stay. Zooming with
// Ctrl and +/- or the wheel only when `zoom_hotkeys`.
void apply_web_view_settings(wv2::ICoreWebView2& web_view, bool zoom_hotkeys);

}  // namespace ventrel
