#include "shell/page_recovery.h"

namespace ventrel {

void PageRecovery::browser_started(bool reports_exit) {
  reports_exit_ = reports_exit;
  browser_failed_ = false;
  browser_exited_ = false;
  waiting_for_exit_ = false;
}

PageRecovery::Step PageRecovery::render_process_exited(Clock::time_point now) {
  // A page whose browser process failed is gone already; its web view reports nothing more.
  if (given_up_ || browser_failed_) return Step::none;
  if (one_death_too_many(now)) return replace_page(Step::give_up);
  return replace_page(Step::reload);
}

PageRecovery::Step PageRecovery::unresponsive(Clock::time_point now, bool command_running) {
  if (given_up_ || browser_failed_) return Step::none;
  return hang_.reported(now, command_running) ? replace_page(Step::reload) : Step::none;
}

void PageRecovery::page_answered() { hang_.responded(); }

PageRecovery::Step PageRecovery::browser_process_failed(Clock::time_point now) {
  if (given_up_ || browser_failed_) return Step::none;
  browser_failed_ = true;
  if (one_death_too_many(now)) return replace_page(Step::give_up);
  if (reports_exit_ && !browser_exited_) {
    waiting_for_exit_ = true;
    return replace_page(Step::wait);
  }
  return replace_page(Step::remake_web_view);
}

PageRecovery::Step PageRecovery::browser_process_exited() {
  browser_exited_ = true;
  // With the window open, only a failure ends the browser process, and ProcessFailed says so too:
  // the new web view waits for it when it comes second.
  if (given_up_ || !waiting_for_exit_) return Step::none;
  waiting_for_exit_ = false;
  return Step::remake_web_view;
}

PageRecovery::Step PageRecovery::browser_exit_overdue() {
  if (given_up_ || !waiting_for_exit_) return Step::none;
  waiting_for_exit_ = false;
  return Step::remake_web_view;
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
