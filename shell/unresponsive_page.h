#pragma once

// When a page that does not respond is loaded again.
//
// Reports that it does not respond come from two places: the web view (WebView2 repeats its own
// about every 15 s for as long as the page hangs; WebKitGTK says it once, when it notices) and the
// window's own ping (PageRecovery::watch), one report every kPingEvery while the page leaves the
// last ping unanswered. A busy machine (an install writing many files, a virus scanner) can make a
// healthy page miss a deadline once. A reload takes the page back to its start while the install
// goes on, so the page-driven steps after the install (the desktop link, the saved path) are never
// made: it costs more than waiting. So a page is reloaded only at the third report in a row (15 to
// 20 s of silence at the ping's pace), and never while a command body runs: the first report
// after the body's end reloads it, if it still hangs. Reports belong to one hang while they come
// less than a minute apart and the page has sent nothing between them: anything it sends shows
// that its script runs again.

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
