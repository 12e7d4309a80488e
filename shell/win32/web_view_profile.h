#pragma once

// The web view's user data folder: the profile its browser process keeps (caches, cookies, local
// storage, crash reports). An installer leaves nothing behind but the application it installs, so
// a profile of its own goes when the installer ends. The browser process holds the folder until
// it has exited, and every installer window running at the same time shares that process (and so
// the profile): the folder can go only once the runtime says the browser process has exited
// (BrowserProcessExited), which it says to each window still there when the last one is done.

#include <string>

#include "platform/platform.h"
#include "shell/win32/webview2_runtime.h"

namespace ventrel {

struct WebViewProfile {
  std::wstring folder;
  // Made by the installer under LocalAppData (<LocalAppData>\<identifier>\EBWebView), so it goes
  // when the installer ends. One that the user or an administrator chose (WEBVIEW2_USER_DATA_FOLDER
  // or the UserDataFolder policy) is theirs and stays.
  bool own = false;
};

// Where the web view keeps its profile: the chosen folder, else one of the installer's own, never
// beside the exe. Fails when LocalAppData cannot be found.
Result<WebViewProfile> web_view_profile(Platform& platform, const RuntimeOverrides& overrides,
                                        const std::string& identifier);

// Removes an own profile with everything in it, then the folder above it when that is left empty.
// The profile is first renamed beside itself (<profile>.removing-<random>), so that a second
// installer starting meanwhile never has its new profile removed under it; a profile that cannot
// be renamed is in use and stays. Best effort: nothing is left that the user could act on when it
// fails (another installer window still using it, a scanner holding a file), and a later run
// removes what a held file left under such a name.
void remove_web_view_profile(Platform& platform, const WebViewProfile& profile);

}  // namespace ventrel
