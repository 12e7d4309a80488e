/*
 * Turns events about the page's processes into the step the window must take, and logs what it
 * decides on failures. Deaths and hangs that are acted on meet in `page_failed`, which counts them
 * and turns the third into giving up; answers from the page clear a hang and, after a minute of
 * them, the count. The flags about the browser process settle whether a new web view is made at
 * once or after a wait. The caller carries out the step and reports the new load or browser
 * process back.
 */
#include "shell/page_recovery.h"

#include "core/run_log.h"

namespace ventrel {

namespace {

std::string_view step_text(PageRecovery::Step step) {
  switch (step) {
    case PageRecovery::Step::none:
      return "nothing to do";
    case PageRecovery::Step::reload:
      return "the page is loaded again";
    case PageRecovery::Step::remake_web_view:
      return "a new environment and web view are made";
    case PageRecovery::Step::wait:
      return "waiting for the browser process to exit";
    case PageRecovery::Step::give_up:
      return "giving up";
  }
  return "?";
}

std::string seconds(PageRecovery::Clock::duration duration) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) + " s";
}

std::string while_a_command_runs(bool command_running) { return command_running ? " while a command runs" : ""; }

}  // namespace

std::string gave_up_line() {
  return "the page's process ended or hung " + std::to_string(PageRecovery::kFailuresBeforeGivingUp) +
         " times, the page never usable for " + seconds(PageRecovery::kUsableAfter) + " in between";
}

// The task owns `title` and `window` because it runs after being posted. `open` is asked inside
// the task, as the window may go in between, and the close is requested only after the box.
void present_give_up(UiTasks& tasks, std::string title, GivingUpWindow window) {
  tasks.post([title = std::move(title), window = std::move(window)] {
    if (!window.open()) return;
    window.show_box({std::string(kGaveUpMessage), title, MessageKind::error});
    window.close_once_idle();
  });
}

PageRecovery::Step PageRecovery::decided(std::string_view event, Step step) const {
  std::string line = "window: " + std::string(event) + ": " + std::string(step_text(step));
  if (step == Step::give_up) line += " (" + gave_up_line() + ")";
  run_log::note(line);
  return step;
}

void PageRecovery::page_loading(std::string_view address, Clock::time_point now) {
  loading_ = true;
  page_there_ = !given_up_;
  ping_unanswered_ = false;
  answering_since_ = now;
  hang_.responded();
  run_log::note("window: loading the page " + std::string(address));
}

// `failures_` is left alone: a new browser process does not wipe out the deaths that led to it.
void PageRecovery::browser_started(bool reports_exit) {
  reports_exit_ = reports_exit;
  browser_failed_ = false;
  browser_exited_ = false;
  waiting_for_exit_ = false;
}

PageRecovery::Step PageRecovery::render_process_exited(Clock::time_point) {
  // A page whose browser process failed is gone already; its web view reports nothing more.
  constexpr std::string_view kEvent = "the page's process ended";
  if (given_up_ || browser_failed_) return decided(kEvent, Step::none);
  return decided(kEvent, page_failed(Step::reload));
}

PageRecovery::Step PageRecovery::unresponsive(Clock::time_point now, bool command_running) {
  return hang_reported("the page does not respond" + while_a_command_runs(command_running), now, command_running);
}

PageRecovery::Watch PageRecovery::watch(Clock::time_point now, bool command_running) {
  // No page to ask: not loaded yet, gone with its browser process, or given up.
  if (!page_there_ || browser_failed_) return {};
  if (ping_unanswered_) {
    const Step step = hang_reported("the page has not answered the window's ping for " + seconds(kPingEvery) +
                                        while_a_command_runs(command_running),
                                    now, command_running);
    // The page that was asked is gone: the next one is asked once it is there.
    if (step != Step::none) return {false, step};
  }
  // Also reached after a report that asked for nothing, so a silent page is pinged again: first
  // pinged at 0 s, it is reported at 5, 10 and 15 s, and the third report is acted on unless a
  // command runs.
  ping_unanswered_ = true;
  return {true, Step::none};
}

PageRecovery::Step PageRecovery::hang_reported(std::string event, Clock::time_point now, bool command_running) {
  if (given_up_ || browser_failed_) return decided(event, Step::none);
  // Reset even when the report is not acted on, so that the page must go on answering for a whole
  // minute anew after a hang.
  answering_since_.reset();
  if (!hang_.reported(now, command_running)) return decided(event, Step::none);
  return decided(event, page_failed(Step::reload));
}

void PageRecovery::page_answered(Clock::time_point now) {
  hang_.responded();
  ping_unanswered_ = false;
  if (loading_) run_log::note("window: page loaded: its script runs");
  loading_ = false;
  if (!page_there_) return;
  // Loaded at 0 s, reported hung at 30 and heard again at 40, the page has its earlier failures
  // forgotten at the first answer from 100 s on.
  if (!answering_since_) {
    answering_since_ = now;
    return;
  }
  if (failures_ > 0 && now - *answering_since_ >= kUsableAfter) {
    run_log::note("window: the page has been usable for " + seconds(kUsableAfter) + ": its " +
                  std::to_string(failures_) + " failure(s) before no longer count");
    failures_ = 0;
  }
}

PageRecovery::Step PageRecovery::browser_process_failed(Clock::time_point) {
  constexpr std::string_view kEvent = "the browser process failed";
  if (given_up_ || browser_failed_) return decided(kEvent, Step::none);
  browser_failed_ = true;
  const Step step = page_failed(reports_exit_ && !browser_exited_ ? Step::wait : Step::remake_web_view);
  // `page_failed` may have turned the wait into giving up, so the returned step decides.
  waiting_for_exit_ = step == Step::wait;
  return decided(kEvent, step);
}

PageRecovery::Step PageRecovery::browser_process_exited() {
  constexpr std::string_view kEvent = "the browser process has exited";
  // Noted even when nothing waits, so that a failure reported after the exit has the new web view
  // made at once.
  browser_exited_ = true;
  // With the window open, only a failure ends the browser process, and ProcessFailed says so too:
  // the new web view waits for it when it comes second.
  if (given_up_ || !waiting_for_exit_) return decided(kEvent, Step::none);
  waiting_for_exit_ = false;
  return decided(kEvent, Step::remake_web_view);
}

PageRecovery::Step PageRecovery::browser_exit_overdue() {
  constexpr std::string_view kEvent = "no word of the browser process's exit in time";
  if (given_up_ || !waiting_for_exit_) return decided(kEvent, Step::none);
  // Whichever comes first, exit or timeout, clears the flag; the other then gets `none`, so the
  // web view is not remade twice.
  waiting_for_exit_ = false;
  return decided(kEvent, Step::remake_web_view);
}

PageRecovery::Step PageRecovery::page_failed(Step step) {
  hang_.responded();
  page_there_ = false;
  ping_unanswered_ = false;
  answering_since_.reset();
  // The first two failures return the step asked for; the third gives up, and nothing here resets
  // `given_up_`.
  if (++failures_ < kFailuresBeforeGivingUp) return step;
  given_up_ = true;
  return Step::give_up;
}

}  // namespace ventrel
