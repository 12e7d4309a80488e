#pragma once

// Other processes open what we have just written or are about to move: an on-access scanner reads
// every new file (executables first), the search indexer reads the Start menu, Explorer previews,
// a helper of the application lingers for a moment after the application itself has gone. On
// Windows a folder cannot be renamed while a file inside is open without delete sharing, and a
// file cannot be replaced or removed while it is open that way: the call fails with "access
// denied" or a sharing violation, and the same call succeeds a moment later. Every rename, removal
// or replace that the install cannot do without goes through HeldRetry::run, which tries again
// with growing pauses while the platform says the failure was such a hold (Error::held), and fails
// at once on anything else.
//
// The budget: the pauses of one HeldRetry add up to at most kHeldRetryBudgetMs, however many
// operations it runs: an install makes one and passes it to every move and replace it makes, so
// that holds met one after the other cannot add up to minutes. Scanners let go
// of a file within a second or two, even a large DLL; the application asked to quit has already
// been waited for (try_shutdown_app), so what remains is its helpers ending. Fifteen seconds
// covers both with room, and is still short enough that a hold that does not end (another copy of
// the application run from the old folder) is reported while the user is still watching. The
// pauses start at 20 ms (a quiet disk's scanner is done by then) and double up to one second.
//
// A move that only recovers or tidies after an earlier run (putting back a version a killed run
// left in a slot, setting aside an incomplete Release) is not one of this run's own steps: a
// scanner that keeps such a slot open for good must not spend the wait that the swap needs a
// moment later. Each such move gets a HeldRetry of its own with kRecoveryMoveWaitMs, enough for a
// scanner on a quiet disk to let go (20 + 40 + ... ms pauses), and is then left whole where it
// is, for a later run.
//
// What support needs of it: each pause goes into the run's log (what, where, the system's text,
// the pause, the budget left), and a hold that outlasts the budget comes back with the processes
// holding the path named after the system's text (core/holder_names.h).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace ventrel {

inline constexpr std::uint32_t kHeldRetryBudgetMs = 15000;
inline constexpr std::uint32_t kHeldRetryFirstPauseMs = 20;
inline constexpr std::uint32_t kHeldRetryLongestPauseMs = 1000;
inline constexpr std::uint32_t kRecoveryMoveWaitMs = 1000;

class HeldRetry {
 public:
  explicit HeldRetry(Platform& platform, std::uint32_t budget_ms = kHeldRetryBudgetMs)
      : platform_(platform), left_ms_(budget_ms) {}

  // Runs `operation` until it succeeds, fails for another reason than a hold, or the budget is
  // spent; answers its last result, a hold with its holders named. `what` (`rename "A" to "B"`)
  // says in the log what was held; `path` is where a holder is looked for: what must move or be
  // replaced. The budget is shared by every run of this object.
  Status run(std::string_view what, const std::string& path, const std::function<Status()>& operation);
  // The budget not spent yet.
  std::uint32_t left_ms() const { return left_ms_; }

 private:
  Platform& platform_;
  std::uint32_t left_ms_;
};

}  // namespace ventrel
