#include "shell/page_recovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ventrel {
namespace {

using namespace std::chrono_literals;
using Step = PageRecovery::Step;

// One event a web view reports, at `at` seconds into the run, and the step it is to answer.
struct Event {
  enum Kind {
    render_exited,
    hang,
    hang_while_body_runs,
    page_answered,
    browser_failed,
    browser_exited,
    exit_overdue,
    new_browser,  // the environment made after remake_web_view, whose runtime reports its exit
  } kind;
  int at;
  Step step = Step::none;
};

Step play(PageRecovery& recovery, const Event& event, PageRecovery::Clock::time_point start) {
  const auto now = start + std::chrono::seconds(event.at);
  switch (event.kind) {
    case Event::render_exited: return recovery.render_process_exited(now);
    case Event::hang: return recovery.unresponsive(now, false);
    case Event::hang_while_body_runs: return recovery.unresponsive(now, true);
    case Event::page_answered: recovery.page_answered(); return Step::none;
    case Event::browser_failed: return recovery.browser_process_failed(now);
    case Event::browser_exited: return recovery.browser_process_exited();
    case Event::exit_overdue: return recovery.browser_exit_overdue();
    case Event::new_browser: recovery.browser_started(true); return Step::none;
  }
  return Step::none;
}

TEST(PageRecovery, DecidesEachEventInTheOrdersTheyCome) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    bool reports_exit = true;
    bool given_up = false;
    bool browser_exited = false;
  };
  const Case cases[] = {
      // The page's process dies.
      {"killed at every load: reloaded twice, then given up for good",
       {{Event::render_exited, 0, Step::reload}, {Event::render_exited, 10, Step::reload},
        {Event::render_exited, 20, Step::give_up}, {Event::render_exited, 30}, {Event::hang, 31}, {Event::hang, 46},
        {Event::hang, 61}, {Event::browser_failed, 70}, {Event::browser_exited, 71}},
       true, true, true},
      {"deaths more than a minute apart are forgiven",
       {{Event::render_exited, 0, Step::reload}, {Event::render_exited, 40, Step::reload},
        {Event::render_exited, 70, Step::reload}, {Event::render_exited, 90, Step::give_up}}, true, true},
      {"a page that answered between its deaths still counts them",
       {{Event::render_exited, 0, Step::reload}, {Event::page_answered, 5}, {Event::render_exited, 10, Step::reload},
        {Event::page_answered, 15}, {Event::render_exited, 20, Step::give_up}}, true, true},
      // The browser process dies, its exit reported before or after, late or never.
      {"failed, then exited: a new web view once both are in",
       {{Event::browser_failed, 0, Step::wait}, {Event::browser_exited, 1, Step::remake_web_view},
        {Event::new_browser, 2}, {Event::exit_overdue, 10}}},
      {"exited, then failed: a new web view at the failure",
       {{Event::browser_exited, 0}, {Event::browser_failed, 0, Step::remake_web_view}}, true, false, true},
      {"the exit never comes: a new web view once the patience is out, and a late exit changes nothing",
       {{Event::browser_failed, 0, Step::wait}, {Event::exit_overdue, 10, Step::remake_web_view},
        {Event::browser_exited, 11}, {Event::new_browser, 12}, {Event::render_exited, 20, Step::reload}}},
      {"a runtime without the exit event: a new web view at the failure alone",
       {{Event::browser_failed, 0, Step::remake_web_view}, {Event::exit_overdue, 10}}, false},
      {"the dead page's own reports change nothing while the browser process is gone",
       {{Event::browser_failed, 0, Step::wait}, {Event::render_exited, 1}, {Event::hang, 2}, {Event::hang, 3},
        {Event::hang, 4}, {Event::browser_exited, 5, Step::remake_web_view}, {Event::new_browser, 6},
        {Event::render_exited, 7, Step::reload}}},
      {"deaths of both processes count together",
       {{Event::render_exited, 0, Step::reload}, {Event::browser_failed, 5, Step::wait},
        {Event::browser_exited, 6, Step::remake_web_view}, {Event::new_browser, 7},
        {Event::render_exited, 10, Step::give_up}}, true, true},
      {"a browser process failing for the third time is given up, not waited for",
       {{Event::render_exited, 0, Step::reload}, {Event::render_exited, 5, Step::reload},
        {Event::browser_failed, 10, Step::give_up}, {Event::browser_exited, 11}, {Event::exit_overdue, 20}},
       true, true, true},
      // The page hangs.
      {"a hang is reloaded at its third report, and is no death",
       {{Event::render_exited, 0, Step::reload}, {Event::hang, 5}, {Event::hang, 20}, {Event::hang, 35, Step::reload},
        {Event::render_exited, 40, Step::reload}}},
      {"a reload counts the reports afresh",
       {{Event::hang, 0}, {Event::hang, 15}, {Event::render_exited, 20, Step::reload}, {Event::hang, 25},
        {Event::hang, 40}, {Event::hang, 55, Step::reload}}},
      {"an answer between reports ends the hang",
       {{Event::hang, 0}, {Event::hang, 15}, {Event::page_answered, 20}, {Event::hang, 30}, {Event::hang, 45},
        {Event::hang, 60, Step::reload}}},
      {"never reloaded while a body runs; the first report after it is",
       {{Event::hang_while_body_runs, 0}, {Event::hang_while_body_runs, 15}, {Event::hang_while_body_runs, 30},
        {Event::hang_while_body_runs, 45}, {Event::hang, 60, Step::reload}}},
  };
  const auto start = PageRecovery::Clock::time_point() + 1000s;
  for (const Case& c : cases) {
    PageRecovery recovery;
    recovery.browser_started(c.reports_exit);
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      EXPECT_EQ(play(recovery, c.events[i], start), c.events[i].step) << c.name << ", event " << i;
    }
    EXPECT_EQ(recovery.given_up(), c.given_up) << c.name;
    EXPECT_EQ(recovery.browser_exited(), c.browser_exited) << c.name;
  }
}

}  // namespace
}  // namespace ventrel
