#pragma once

// What the window does when the processes behind its page fail: one decision for both windows,
// made from the events their web views report, so that each backend only carries it out.
//
// - The page's own (render, web) process ended: the page is gone, and its root is loaded again in
//   the same web view, which starts a new process for it.
// - It hangs: reloaded only when it stays so, never while a command body runs (UnresponsivePage).
// - The browser process ended (WebView2 only): the web view went with it, and a new environment and
//   web view are made once the old browser process has let go of the profile, which the runtime
//   says with BrowserProcessExited. The two events come in either order; a runtime without the
//   exit event is followed at the failure alone, and one that never sends it is given
//   kBrowserExitPatience, so that the window is never left blank.
// - A page whose process dies at every load would be loaded again for ever, the window flickering
//   on. At the third death within kDeathWindow the window gives up: nothing is loaded again, the
//   user is told natively (kGaveUpMessage) and the window closes once no command body runs, so a
//   body that runs finishes first. Nothing installed is touched; the run ends as a failure.
//
// Every step but `none` replaces the page (CallQueue::page_replaced): the answers of its calls go
// nowhere. Every event of the page's life passes through here, on the UI thread.

#include <chrono>
#include <deque>
#include <string_view>

#include "shell/unresponsive_page.h"

namespace ventrel {

// What the user is shown when the window gives up, in the page's language: the installer's window
// failed; start the installer again.
inline constexpr std::string_view kGaveUpMessage = "安装程序的窗口出现故障，无法继续。请重新运行安装程序。";
// The line the run ends with then.
inline constexpr std::string_view kGaveUpLine = "the page's process ended 3 times within a minute";

class PageRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kDeathsBeforeGivingUp = 3;
  static constexpr Clock::duration kDeathWindow = std::chrono::minutes(1);
  static constexpr Clock::duration kBrowserExitPatience = std::chrono::seconds(10);

  enum class Step {
    none,             // nothing to do
    reload,           // load the page's root again in the same web view
    remake_web_view,  // make a new environment and web view, which load the root
    wait,             // the page is gone: wait for browser_process_exited, or browser_exit_overdue()
                      // once kBrowserExitPatience has passed
    give_up,          // tell the user (kGaveUpMessage), then close once no command body runs
  };

  // A new environment's browser process runs (at start-up, and after remake_web_view);
  // `reports_exit`: whether its runtime raises BrowserProcessExited.
  void browser_started(bool reports_exit);

  // The page's process ended (it crashed, or the system ended it).
  Step render_process_exited(Clock::time_point now);
  // The web view says the page does not respond.
  Step unresponsive(Clock::time_point now, bool command_running);
  // The page sent a message, or says it responds again: its script runs.
  void page_answered();
  // The browser process ended under the open window (WebView2's ProcessFailed, browser exited).
  Step browser_process_failed(Clock::time_point now);
  // The runtime says the browser process has exited (BrowserProcessExited), the window open or not.
  Step browser_process_exited();
  // kBrowserExitPatience has passed since a `wait`.
  Step browser_exit_overdue();

  // Whether the browser process of the latest environment has exited: its profile is free.
  bool browser_exited() const { return browser_exited_; }
  bool given_up() const { return given_up_; }

 private:
  // Counts a death of the page's process; true when it is the one too many.
  bool one_death_too_many(Clock::time_point now);
  // The page is gone and `step` takes its place.
  Step replace_page(Step step);

  UnresponsivePage hang_;
  std::deque<Clock::time_point> deaths_;  // within the last kDeathWindow
  bool reports_exit_ = false;
  bool browser_failed_ = false;
  bool browser_exited_ = false;
  bool waiting_for_exit_ = false;
  bool given_up_ = false;
};

}  // namespace ventrel
