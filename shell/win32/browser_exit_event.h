#pragma once

// BrowserProcessExited: the runtime's word that an environment's browser process has exited, and
// so has let go of its profile. Runtimes raise it from 1.0.992.28 on (ICoreWebView2Environment5);
// earlier ones say nothing, and the window then neither waits for it nor removes the profile.

#include <chrono>
#include <functional>

#include "shell/win32/com.h"
#include "shell/win32/webview2_api.h"

namespace ventrel {

class BrowserExitEvent {
 public:
  BrowserExitEvent() = default;
  BrowserExitEvent(const BrowserExitEvent&) = delete;
  BrowserExitEvent& operator=(const BrowserExitEvent&) = delete;
  ~BrowserExitEvent() { stop(); }

  // Has `on_exited` called when `environment`'s browser process exits; false when its runtime
  // does not raise the event.
  bool follow(wv2::ICoreWebView2Environment& environment, std::function<void()> on_exited);
  // No more calls of on_exited.
  void stop();
  bool followed() const { return static_cast<bool>(raising_environment_); }

 private:
  ComPtr<wv2::ICoreWebView2Environment5> raising_environment_;
  wv2::EventRegistrationToken token_{};
};

// Runs the thread's messages (the event arrives through them) until `exited()` holds or
// `patience` has passed; answers exited().
bool wait_for_browser_exit(const std::function<bool()>& exited, std::chrono::milliseconds patience);

}  // namespace ventrel
