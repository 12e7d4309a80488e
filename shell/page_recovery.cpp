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

}  // namespace

PageRecovery::Step PageRecovery::decided(std::string_view event, Step step) const {
  std::string line = "window: " + std::string(event) + ": " + std::string(step_text(step));
  if (step == Step::give_up) line += " (" + std::string(kGaveUpLine) + ")";
  run_log::note(line);
  return step;
}

void PageRecovery::page_loading(std::string_view address) {
  loading_ = true;
  run_log::note("window: loading the page " + std::string(address));
}

void PageRecovery::browser_started(bool reports_exit) {
  reports_exit_ = reports_exit;
  browser_failed_ = false;
  browser_exited_ = false;
  waiting_for_exit_ = false;
}

PageRecovery::Step PageRecovery::render_process_exited(Clock::time_point now) {
  // A page whose browser process failed is gone already; its web view reports nothing more.
  constexpr std::string_view kEvent = "the page's process ended";
  if (given_up_ || browser_failed_) return decided(kEvent, Step::none);
  if (one_death_too_many(now)) return decided(kEvent, replace_page(Step::give_up));
  return decided(kEvent, replace_page(Step::reload));
}

PageRecovery::Step PageRecovery::unresponsive(Clock::time_point now, bool command_running) {
  const std::string event =
      std::string("the page does not respond") + (command_running ? " while a command runs" : "");
  if (given_up_ || browser_failed_) return decided(event, Step::none);
  return decided(event, hang_.reported(now, command_running) ? replace_page(Step::reload) : Step::none);
}

void PageRecovery::page_answered() {
  hang_.responded();
  if (loading_) run_log::note("window: page loaded: its script runs");
  loading_ = false;
}

PageRecovery::Step PageRecovery::browser_process_failed(Clock::time_point now) {
  constexpr std::string_view kEvent = "the browser process failed";
  if (given_up_ || browser_failed_) return decided(kEvent, Step::none);
  browser_failed_ = true;
  if (one_death_too_many(now)) return decided(kEvent, replace_page(Step::give_up));
  if (reports_exit_ && !browser_exited_) {
    waiting_for_exit_ = true;
    return decided(kEvent, replace_page(Step::wait));
  }
  return decided(kEvent, replace_page(Step::remake_web_view));
}

PageRecovery::Step PageRecovery::browser_process_exited() {
  constexpr std::string_view kEvent = "the browser process has exited";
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
  waiting_for_exit_ = false;
  return decided(kEvent, Step::remake_web_view);
}

bool PageRecovery::one_death_too_many(Clock::time_point now) {
  while (!deaths_.empty() && now - deaths_.front() >= kDeathWindow) deaths_.pop_front();
  deaths_.push_back(now);
  if (static_cast<int>(deaths_.size()) < kDeathsBeforeGivingUp) return false;
  given_up_ = true;
  return true;
}

PageRecovery::Step PageRecovery::replace_page(Step step) {
  hang_.responded();
  return step;
}

}  // namespace ventrel
