/*
 * Counts reports of one hang; an answer, or 60 s between two reports, starts the count over.
 */
#include "shell/unresponsive_page.h"

namespace ventrel {

bool UnresponsivePage::reported(Clock::time_point now, bool command_running) {
  if (last_ && now - *last_ >= kSameHang) reports_ = 0;
  last_ = now;
  ++reports_;
  return reports_ >= kReportsBeforeReload && !command_running;
}

void UnresponsivePage::responded() {
  reports_ = 0;
  last_.reset();
}

}  // namespace ventrel
