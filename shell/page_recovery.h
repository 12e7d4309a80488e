#pragma once

// What the window does when the processes behind its page fail: one decision for both windows,
// made from the events their web views report and from the window's own watch of the page, so
// that each backend only carries it out.
//
// - The page's own (render, web) process ended: the page is gone, and its root is loaded again in
//   the same web view, which starts a new process for it.
// - It hangs: reloaded only when it stays so, never while a command body runs (UnresponsivePage).
//   A web view says so only when it happens to notice: WebKitGTK has been seen to say nothing of a
//   web process stopped for minutes while the user clicked on its page. So the window also asks
//   the page itself. Every kPingEvery it sends the injected script a ping (Bridge::ping_text),
//   which the script answers at once whenever the page's script runs; a ping still unanswered at
//   the next one is a report that the page does not respond, as good as the web view's own. Any
//   message from the page answers it.
// - The browser process ended (WebView2 only): the web view went with it, and a new environment and
//   web view are made once the old browser process has let go of the profile, which the runtime
//   says with BrowserProcessExited. The two events come in either order; a runtime without the
//   exit event is followed at the failure alone, and one that never sends it is given
//   kBrowserExitPatience, so that the window is never left blank.
// - A page that fails at every load would be brought back for ever, the window flickering on.
//   Deaths (of either process) and hangs that were acted on count alike, and at the
//   kFailuresBeforeGivingUp-th one since the page was last usable the window gives up: nothing is
//   loaded again, the user is told natively (kGaveUpMessage) and the window closes once no command
//   body runs, so a body that runs finishes first. Nothing installed is touched; the run ends as a
//   failure (gave_up_line()).
// - Usable means that the user could have worked with it: the page has gone on answering for
//   kUsableAfter since it was loaded (or since it last hung), heard from at the end of that while.
//   Only then does the count start again. A minute is longer than a page that fails at every load
//   lasts in practice (a crash in its start-up, a hang on its first steps, a leak that kills it
//   within seconds), and shorter than any while a user works in it: a page that dies 40 s after
//   each load gives up at the third death, one that dies once in a long while as the user works
//   is brought back each time. Time alone forgives nothing: deaths far apart count as long as the
//   page was never usable between them. A single answer does not count either: the page answers
//   its load-time call and the first pings before a hang that comes at every load.
//
// Every step but `none` replaces the page (CallQueue::page_replaced): the answers of its calls go
// nowhere. Every event of the page's life passes through here, on the UI thread, and goes into the
// run's log with what was decided on it.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/backend.h"
#include "shell/call_queue.h"
#include "shell/unresponsive_page.h"

namespace ventrel {

// What the user is shown when the window gives up, in the page's language: the installer's window
// failed; start the installer again.
inline constexpr std::string_view kGaveUpMessage = "安装程序的窗口出现故障，无法继续。请重新运行安装程序。";

class PageRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFailuresBeforeGivingUp = 3;
  static constexpr Clock::duration kUsableAfter = std::chrono::minutes(1);
  static constexpr Clock::duration kPingEvery = std::chrono::seconds(5);
  static constexpr Clock::duration kBrowserExitPatience = std::chrono::seconds(10);

  enum class Step {
    none,             // nothing to do
    reload,           // load the page's root again in the same web view; a web process that hangs
                      // is ended first
    remake_web_view,  // make a new environment and web view, which load the root
    wait,             // the page is gone: wait for browser_process_exited, or browser_exit_overdue()
                      // once kBrowserExitPatience has passed
    give_up,          // tell the user (kGaveUpMessage), then close once no command body runs
  };

  // What the window's watch is to do now.
  struct Watch {
    bool ping = false;        // send the page a ping (Bridge::ping_text)
    Step step = Step::none;   // what the ping left unanswered since the last one asks for
  };

  // A new environment's browser process runs (at start-up, and after remake_web_view);
  // `reports_exit`: whether its runtime raises BrowserProcessExited.
  void browser_started(bool reports_exit);

  // The page's process ended (it crashed, or the system ended it).
  Step render_process_exited(Clock::time_point now);
  // The web view says the page does not respond.
  Step unresponsive(Clock::time_point now, bool command_running);
  // The window's watch, every kPingEvery while the window is open.
  Watch watch(Clock::time_point now, bool command_running);
  // The page's root is being loaded (at start-up, as a `reload`, or in a new web view).
  void page_loading(std::string_view address, Clock::time_point now);
  // The page sent a message (an answer to a ping among them), or the web view says it responds
  // again: its script runs.
  void page_answered(Clock::time_point now);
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
  // A report that the page does not respond, from the web view or from the watch.
  Step hang_reported(std::string event, Clock::time_point now, bool command_running);
  // The page is gone with a death or hang; answers `step`, or give_up when this failure is the
  // one too many.
  Step page_failed(Step step);
  // `event` and `step` into the run's log; answers `step`.
  Step decided(std::string_view event, Step step) const;

  UnresponsivePage hang_;
  int failures_ = 0;  // deaths and hangs acted on since the page was last usable
  // Since when the page has gone on answering: since it was loaded, or since its first answer
  // after it hung. Unset while it hangs or is gone.
  std::optional<Clock::time_point> answering_since_;
  bool page_there_ = false;      // a page is loaded or loading, and not given up
  bool ping_unanswered_ = false;  // the watch's last ping, since it was sent
  bool reports_exit_ = false;
  bool browser_failed_ = false;
  bool browser_exited_ = false;
  bool waiting_for_exit_ = false;
  bool given_up_ = false;
  bool loading_ = false;  // since page_loading, until the page's script is heard from
};

// The line the run ends with once the window has given up, built from the rule above.
std::string gave_up_line();

// The window as giving up needs it.
struct GivingUpWindow {
  std::function<bool()> open;  // not destroyed yet
  std::function<void(const MessageOptions&)> show_box;  // a native modal box over it
  std::function<void()> close_once_idle;  // closes it once no command body runs
};

// How both windows give up once PageRecovery said give_up: from the window's own loop (posted
// through `tasks`: the web view's callback that reported the failure must not run a modal loop),
// unless the window is gone by then, the user is shown kGaveUpMessage in an error box titled
// `title`, and the window then closes once no command body runs.
void present_give_up(UiTasks& tasks, std::string title, GivingUpWindow window);

}  // namespace ventrel
