#pragma once

// When a page that the web view reports as unresponsive is loaded again.
//
// WebView2 reports a page that hangs again and again, about every 15 s for as long as it hangs, and
// a busy machine (an install writing many files, a virus scanner) can make a healthy page miss its
// deadline once. A reload takes the page back to its start while the install goes on, so the
// page-driven steps after the install (the desktop link, the saved path) are never made: it costs
// more than waiting. So a page is reloaded only at the third report in a row (some half a minute
// after the first one said it hangs), and never while a command body runs: the first report after
// the body's end reloads it, if it still hangs. Reports belong to one hang while they come less
// than a minute apart and the page has sent nothing between them: anything it sends shows that its
// script runs again.

#include <chrono>
#include <optional>

namespace ventrel {

class UnresponsivePage {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kReportsBeforeReload = 3;
  static constexpr Clock::duration kSameHang = std::chrono::seconds(60);

  // One report that the page does not respond; true when it is to be reloaded now.
  bool reported(Clock::time_point now, bool command_running);
  // The page has shown that it runs (it sent a message), or another page has taken its place.
  void responded();

 private:
  int reports_ = 0;
  std::optional<Clock::time_point> last_;
};

}  // namespace ventrel
