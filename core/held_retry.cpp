#include "core/held_retry.h"

#include <algorithm>

#include "core/holder_names.h"
#include "core/run_log.h"

namespace ventrel {

Status HeldRetry::run(std::string_view what, const std::string& path, const std::function<Status()>& operation) {
  // Each operation starts again with the shortest pause: a scanner met by a later move is as
  // quick to let go as the first one was.
  std::uint32_t next_pause_ms = kHeldRetryFirstPauseMs;
  for (;;) {
    Status result = operation();
    if (result || !result.error().held) return result;
    if (left_ms_ == 0) return with_holders_named(platform_, path, result.error());
    std::uint32_t pause = std::min(next_pause_ms, left_ms_);
    run_log::held_retry(what, result.error(), pause, left_ms_ - pause);
    platform_.sleep_ms(pause);
    left_ms_ -= pause;
    next_pause_ms = std::min(next_pause_ms * 2, kHeldRetryLongestPauseMs);
  }
}

}  // namespace ventrel
