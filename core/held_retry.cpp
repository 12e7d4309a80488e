#include "core/held_retry.h"

#include <algorithm>

namespace ventrel {

Status HeldRetry::run(const std::function<Status()>& operation) {
  // Each operation starts again with the shortest pause: a scanner met by a later move is as
  // quick to let go as the first one was.
  std::uint32_t next_pause_ms = kHeldRetryFirstPauseMs;
  for (;;) {
    Status result = operation();
    if (result || !result.error().held || left_ms_ == 0) return result;
    std::uint32_t pause = std::min(next_pause_ms, left_ms_);
    platform_.sleep_ms(pause);
    left_ms_ -= pause;
    next_pause_ms = std::min(next_pause_ms * 2, kHeldRetryLongestPauseMs);
  }
}

}  // namespace ventrel
