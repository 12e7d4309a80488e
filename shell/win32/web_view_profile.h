#pragma once

// The web view's user data folder: the profile its browser process keeps (caches, cookies, local
// storage, crash reports). An installer leaves nothing behind but the application it installs, so
// a profile of its own goes when the installer ends. The browser process holds the folder until
// it has exited, and every installer window running at the same time shares that process (and so
// the profile): the folder can go only once the runtime says the browser process has exited
// (BrowserProcessExited), which it says to each window still there when the last one is done.

#include <chrono>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "shell/win32/browser_exit_event.h"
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
// beside the exe; the choice, and whether the profile goes at the end, into the run's log. Fails
// when LocalAppData cannot be found.
Result<WebViewProfile> web_view_profile(Platform& platform, const RuntimeOverrides& overrides,
                                        const std::string& identifier);

// Removes an own profile with everything in it, then the folder above it when that is left empty.
// The profile is first renamed beside itself (<profile>.removing-<random>), so that a second
// installer starting meanwhile never has its new profile removed under it; a profile that cannot
// be renamed is in use and stays. Best effort: nothing is left that the user could act on when it
// fails (another installer window still using it, a scanner holding a file), and a later run
// removes what a held file left under such a name.
void remove_web_view_profile(Platform& platform, const WebViewProfile& profile);

// The profile's end, once the window is gone: an own profile goes (remove_web_view_profile) once
// the runtime has said that its browser process exited (`exit`, `exited()`). The process stays up
// to `patience` for that, running the thread's messages: it takes a moment when this was the last
// installer window. While another one still runs, the event comes only when that one is done too,
// and this process does not wait for it: the last window's end removes the profile. Kept, and why
// in the run's log, when the runtime does not say or the browser process has not exited in time.
void end_web_view_profile(Platform& platform, const WebViewProfile& profile, const BrowserExitEvent& exit,
                          const std::function<bool()>& exited, std::chrono::milliseconds patience);

}  // namespace ventrel
