/*
 * Subscribes to an environment's browser-exited event and lets a thread wait for it while its
 * messages keep running. follow() holds the environment's event-raising interface and the
 * registration token together; stop() uses both to unsubscribe, so a held pointer means a live
 * subscription. wait_for_browser_exit() knows nothing of the class: it polls a predicate that the
 * event's callback can make true.
 */
#include "shell/win32/browser_exit_event.h"

#include <utility>

namespace ventrel {

bool BrowserExitEvent::follow(wv2::ICoreWebView2Environment& environment, std::function<void()> on_exited) {
  // Unsubscribes first: put() below would release the held environment with its old handler still
  // registered.
  stop();
  if (FAILED(environment.QueryInterface(wv2::ICoreWebView2Environment5::iid,
                                        reinterpret_cast<void**>(raising_environment_.put()))) ||
      !raising_environment_) {
    raising_environment_.reset();
    return false;
  }
  auto handler = Handler<wv2::ICoreWebView2BrowserProcessExitedEventHandler, wv2::ICoreWebView2Environment*,
                         wv2::ICoreWebView2BrowserProcessExitedEventArgs*>::make(
      [on_exited = std::move(on_exited)](wv2::ICoreWebView2Environment*,
                                         wv2::ICoreWebView2BrowserProcessExitedEventArgs*) {
        on_exited();
        return S_OK;
      });
  if (FAILED(raising_environment_->add_BrowserProcessExited(handler.get(), &token_))) {
    raising_environment_.reset();
    return false;
  }
  return true;
}

void BrowserExitEvent::stop() {
  if (raising_environment_) raising_environment_->remove_BrowserProcessExited(token_);
  raising_environment_.reset();
}

bool wait_for_browser_exit(const std::function<bool()>& exited, std::chrono::milliseconds patience) {
  if (exited()) return true;
  // Without a window the system picks the timer's id and posts WM_TIMER to the thread's queue,
  // which wakes GetMessageW even when nothing else arrives.
  const UINT_PTR timer = SetTimer(nullptr, 0, static_cast<UINT>(patience.count()), nullptr);
  bool waited_out = false;
  MSG message;
  while (!exited() && !waited_out && GetMessageW(&message, nullptr, 0, 0) > 0) {
    // Other timers' messages are dispatched as usual and do not end the wait.
    waited_out = message.message == WM_TIMER && !message.hwnd && message.wParam == timer;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  KillTimer(nullptr, timer);
  return exited();
}

}  // namespace ventrel
