#include "core/held_retry.h"

#include <algorithm>

namespace ventrel {

Status HeldRetry::run(const std::function<Status()>& operation) {
  for (;;) {
    Status result = operation();
    if (result || !result.error().held || left_ms_ == 0) return result;
    std::uint32_t pause = std::min(next_pause_ms_, left_ms_);
    platform_.sleep_ms(pause);
    left_ms_ -= pause;
    next_pause_ms_ = std::min(next_pause_ms_ * 2, kHeldRetryLongestPauseMs);
  }
}

Status rename_retrying_while_held(Platform& platform, const std::string& from, const std::string& to) {
  HeldRetry retry(platform);
  return retry.run([&] { return platform.rename_entry(from, to); });
}

}  // namespace ventrel
