#pragma once

// The options the WebView2 runtime asks its environment for. Everything is fixed but the browser
// arguments, which the user or an administrator may give (RuntimeOverrides).

#include <string>

#include "shell/win32/com.h"
#include "shell/win32/webview2_api.h"

namespace ventrel {

// TargetCompatibleBrowserVersion names the interface baseline the backend was written against; no
// language of our own, no single sign-on with the system's account.
ComPtr<wv2::ICoreWebView2EnvironmentOptions> make_environment_options(std::wstring additional_arguments);

}  // namespace ventrel
