/*
 * Drives PageRecovery, which decides what a window does when its page or browser process dies or
 * hangs, with scripted events and made-up times. Each scripted event goes through play, which has
 * decide call the matching method and then reports the load if the answer was a reload, so the
 * next event meets the state a real window would have. A second test follows when the watch pings
 * the page, and the last one checks present_give_up, which shows the final message and closes the
 * window through UiTasks.
 */
#include "shell/page_recovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ventrel {
namespace {

using namespace std::chrono_literals;
using Step = PageRecovery::Step;

// One event a web view reports, or the window's watch, at `at` seconds into the run, and the step
// it is to answer.
struct Event {
  // The hang and watch kinds come in pairs that differ only in the flag handed to unresponsive or
  // watch, which is true while a command body runs.
  enum Kind {
    render_exited,
    hang,
    hang_while_body_runs,
    watch,  // the window's watch: the ping sent last, if any, is still unanswered
    watch_while_body_runs,
    page_answered,  // a message from the page, an answer to a ping among them
    browser_failed,
    browser_exited,
    exit_overdue,
    new_browser,  // the environment made after remake_web_view, whose runtime reports its exit
  } kind;
  int at;
  // An event written with only its kind and time therefore asserts that nothing is to be done; it
  // is not an unchecked row.
  Step step = Step::none;
};

// Maps one event to one call on the recovery. The exit and the overdue exit take no time, so only
// their order among the other events matters, and page_answered returns nothing, which counts as
// Step::none.
Step decide(PageRecovery& recovery, const Event& event, PageRecovery::Clock::time_point now) {
  switch (event.kind) {
    case Event::render_exited: return recovery.render_process_exited(now);
    case Event::hang: return recovery.unresponsive(now, false);
    case Event::hang_while_body_runs: return recovery.unresponsive(now, true);
    // Only the step is kept here; the ping half of the answer has its own test below.
    case Event::watch: return recovery.watch(now, false).step;
    case Event::watch_while_body_runs: return recovery.watch(now, true).step;
    case Event::page_answered: recovery.page_answered(now); return Step::none;
    case Event::browser_failed: return recovery.browser_process_failed(now);
    case Event::browser_exited: return recovery.browser_process_exited();
    case Event::exit_overdue: return recovery.browser_exit_overdue();
    // A new browser process: its web view loads the page.
    case Event::new_browser:
      // The browser is announced before its page, the same order the test uses at the start of a
      // case. The flag is fixed at true, so a case with reports_exit false would change its
      // runtime by using this event.
      recovery.browser_started(true);
      recovery.page_loading("/", now);
      return Step::none;
  }
  return Step::none;
}

// Decides `event` and carries the step out as the backends do: a reload loads the page at once.
Step play(PageRecovery& recovery, const Event& event, PageRecovery::Clock::time_point start) {
  const auto now = start + std::chrono::seconds(event.at);
  const Step step = decide(recovery, event, now);
  // Only a reload is carried out here. After remake_web_view nothing happens until the case lists
  // new_browser itself, which lets a case put a late exit between the two.
  if (step == Step::reload) recovery.page_loading("/", now);
  return step;
}

// The main rule the cases trace: deaths and hangs share one count, the first two are repaired and
// the third gives up, unless the page was usable in between. With deaths at 100 and 101 s and
// answers from 102 to 170 s, more than a minute, the death at 200 s counts as a first one again.
// Answers at 55 and 70 s after a hang at 50 s span too little, so the death at 80 s is still the
// third.
TEST(PageRecovery, DecidesEachEventInTheOrdersTheyCome) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    // reports_exit goes in at the start, and says whether the runtime tells when its browser
    // process has ended; without it a failure is answered at once, as no exit will follow. The
    // other two are the state expected after the last event.
    bool reports_exit = true;
    bool given_up = false;
    // True only where an exit came in and no new_browser followed it: a new browser process clears
    // the mark.
    bool browser_exited = false;
  };
  // Hang reports come from the web view or the watch and add up. A watch reports only when the
  // ping before it went unanswered: with the last answer at 5 s, the watch at 10 s just asks,
  // those at 15, 20 and 25 s report, and the third brings the reload. While a body runs the
  // reports still count but are not acted on, so the first one after it can reload at once.
  const Case cases[] = {
      // The page's process dies.
      {"killed at every load: reloaded twice, then given up for good",
       {{Event::render_exited, 0, Step::reload}, {Event::render_exited, 10, Step::reload},
        {Event::render_exited, 20, Step::give_up}, {Event::render_exited, 30}, {Event::hang, 31}, {Event::hang, 46},
        {Event::hang, 61}, {Event::browser_failed, 70}, {Event::browser_exited, 71}},
       true, true, true},
      {"deaths far apart still count while the page was never usable between them",
       {{Event::render_exited, 0, Step::reload}, {Event::render_exited, 40, Step::reload},
        {Event::render_exited, 700, Step::give_up}}, true, true},
      {"a page that answered between its deaths still counts them",
       {{Event::render_exited, 0, Step::reload}, {Event::page_answered, 5}, {Event::render_exited, 10, Step::reload},
        {Event::page_answered, 15}, {Event::render_exited, 20, Step::give_up}}, true, true},
      {"death 40 s after each load, answering until then: given up at the third",
       {{Event::page_answered, 1}, {Event::watch, 5}, {Event::page_answered, 6}, {Event::page_answered, 39},
        {Event::render_exited, 40, Step::reload}, {Event::page_answered, 41}, {Event::page_answered, 79},
        {Event::render_exited, 80, Step::reload}, {Event::page_answered, 81}, {Event::page_answered, 119},
        {Event::render_exited, 120, Step::give_up}, {Event::watch, 125}}, true, true},
      {"deaths once in a long while, the page usable between them: brought back each time",
       {{Event::page_answered, 1}, {Event::page_answered, 61}, {Event::render_exited, 100, Step::reload},
        {Event::render_exited, 101, Step::reload}, {Event::page_answered, 102}, {Event::page_answered, 170},
        {Event::render_exited, 200, Step::reload}, {Event::page_answered, 201}, {Event::page_answered, 262},
        {Event::render_exited, 300, Step::reload}, {Event::render_exited, 301, Step::reload}}},
      {"usable means answering for a minute after the last hang, not after the load",
       {{Event::render_exited, 0, Step::reload}, {Event::render_exited, 1, Step::reload}, {Event::page_answered, 2},
        {Event::hang, 50}, {Event::page_answered, 55}, {Event::page_answered, 70}, {Event::render_exited, 80,
        Step::give_up}}, true, true},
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
      {"a hang is reloaded at its third report, and counts as a death does",
       {{Event::render_exited, 0, Step::reload}, {Event::hang, 5}, {Event::hang, 20}, {Event::hang, 35, Step::reload},
        {Event::render_exited, 40, Step::give_up}}, true, true},
      {"a reload counts the reports afresh",
       {{Event::hang, 0}, {Event::hang, 15}, {Event::render_exited, 20, Step::reload}, {Event::hang, 25},
        {Event::hang, 40}, {Event::hang, 55, Step::reload}}},
      {"an answer between reports ends the hang",
       {{Event::hang, 0}, {Event::hang, 15}, {Event::page_answered, 20}, {Event::hang, 30}, {Event::hang, 45},
        {Event::hang, 60, Step::reload}}},
      {"never reloaded while a body runs; the first report after it is",
       {{Event::hang_while_body_runs, 0}, {Event::hang_while_body_runs, 15}, {Event::hang_while_body_runs, 30},
        {Event::hang_while_body_runs, 45}, {Event::hang, 60, Step::reload}}},
      // The window's own watch: a ping unanswered at the next one is a report.
      {"a page that hangs at every load, its web view silent: given up at the third hang",
       {{Event::page_answered, 1}, {Event::watch, 5}, {Event::page_answered, 5}, {Event::watch, 10},
        {Event::watch, 15}, {Event::watch, 20}, {Event::watch, 25, Step::reload},
        {Event::page_answered, 26}, {Event::watch, 30}, {Event::watch, 35}, {Event::watch, 40},
        {Event::watch, 45, Step::reload},
        {Event::page_answered, 46}, {Event::watch, 50}, {Event::watch, 55}, {Event::watch, 60},
        {Event::watch, 65, Step::give_up}, {Event::watch, 70}, {Event::hang, 71}, {Event::render_exited, 72}},
       true, true},
      {"pings answered in time are no hang, however long the page lives",
       {{Event::watch, 5}, {Event::page_answered, 6}, {Event::watch, 10}, {Event::page_answered, 11},
        {Event::watch, 15}, {Event::page_answered, 16}, {Event::watch, 20}, {Event::page_answered, 21},
        {Event::watch, 25}}},
      {"the web view's report and the watch's are one hang",
       {{Event::watch, 5}, {Event::hang, 7}, {Event::watch, 10}, {Event::watch, 15, Step::reload}}},
      {"a hang while a body runs is not acted on until the body has ended",
       {{Event::watch_while_body_runs, 5}, {Event::watch_while_body_runs, 10},
        {Event::watch_while_body_runs, 15}, {Event::watch_while_body_runs, 20},
        {Event::watch_while_body_runs, 25}, {Event::watch_while_body_runs, 30}, {Event::watch, 35, Step::reload}}},
  };
  // Times are handed in, not read from a clock, so a case that spans 700 seconds runs without
  // waiting.
  const auto start = PageRecovery::Clock::time_point() + 1000s;
  for (const Case& c : cases) {
    // A fresh object for each case, since failures add up and giving up is final: one case's count
    // would spoil the next.
    PageRecovery recovery;
    recovery.browser_started(c.reports_exit);
    recovery.page_loading("/", start);
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      // A wrong step does not stop the case, and play acts on the step actually returned, not the
      // expected one. After a first mismatch the later ones may be mere consequences, so read the
      // lowest event index first.
      EXPECT_EQ(play(recovery, c.events[i], start), c.events[i].step) << c.name << ", event " << i;
    }
    EXPECT_EQ(recovery.given_up(), c.given_up) << c.name;
    EXPECT_EQ(recovery.browser_exited(), c.browser_exited) << c.name;
  }
}

// The watch asks the page while one is there, and only then: not before it loads, not while the
// browser process is gone, not once the window has given up.
TEST(PageRecovery, WatchPingsOnlyAPageThatIsThere) {
  // The steps below also build up failures: the browser process at 12 s, then the page's process
  // at 26 and 27 s. No minute of answers lies between them, so the third one gives up.
  const auto start = PageRecovery::Clock::time_point() + 1000s;
  PageRecovery recovery;
  recovery.browser_started(true);
  EXPECT_FALSE(recovery.watch(start, false).ping) << "before the first load";
  recovery.page_loading("/", start);
  EXPECT_TRUE(recovery.watch(start + 5s, false).ping);
  // An unanswered ping does not hold back the next one. This is one hang report, and the answer at
  // 11 s ends it before it can lead to a reload.
  EXPECT_TRUE(recovery.watch(start + 10s, false).ping) << "unanswered: asked again";
  recovery.page_answered(start + 11s);
  EXPECT_EQ(recovery.browser_process_failed(start + 12s), Step::wait);
  EXPECT_FALSE(recovery.watch(start + 15s, false).ping) << "while the browser process is gone";
  EXPECT_EQ(recovery.browser_process_exited(), Step::remake_web_view);
  recovery.browser_started(true);
  // A started browser process is not yet a page: pings resume only after page_loading, so nothing
  // is asked of an empty web view and no silence is counted against it.
  EXPECT_FALSE(recovery.watch(start + 20s, false).ping) << "the new web view has loaded nothing yet";
  recovery.page_loading("/", start + 21s);
  EXPECT_TRUE(recovery.watch(start + 25s, false).ping);
  EXPECT_EQ(recovery.render_process_exited(start + 26s), Step::reload);
  recovery.page_loading("/", start + 26s);
  EXPECT_EQ(recovery.render_process_exited(start + 27s), Step::give_up);
  // The result is kept so that both halves come from the same call; calling watch again would be
  // another turn of the watch.
  const PageRecovery::Watch after = recovery.watch(start + 30s, false);
  EXPECT_FALSE(after.ping);
  EXPECT_EQ(after.step, Step::none);
}

// Both windows give up alike: not inside the callback that reported the failure but from the
// window's loop, the box first and the close after it; nothing for a window already gone.
TEST(PresentGiveUp, ShowsTheBoxFromTheLoopThenClosesUnlessTheWindowIsGone) {
  for (const bool open : {true, false}) {
    // The wake callback does nothing because no loop is waiting: the test runs the posted work
    // itself. The lambdas below hold references to open and done, which must live until run_posted
    // has returned.
    UiTasks tasks([] {});
    std::vector<std::string> done;
    present_give_up(tasks, "Tovani",
                    {[&] { return open; },
                     [&](const MessageOptions& box) {
                       EXPECT_EQ(box.message, kGaveUpMessage);
                       EXPECT_EQ(box.title, "Tovani");
                       EXPECT_EQ(box.kind, MessageKind::error);
                       done.push_back("box");
                     },
                     [&] { done.push_back("close"); }});
    // Empty for both values of open: present_give_up may only post its work, never show the box
    // before it returns.
    EXPECT_TRUE(done.empty());
    // One run is enough for both steps, so with the window open the box and the close are done, in
    // that order, when it returns; with the window gone neither is.
    tasks.run_posted();
    const std::vector<std::string> expected = open ? std::vector<std::string>{"box", "close"} : std::vector<std::string>{};
    EXPECT_EQ(done, expected) << open;
  }
}

}  // namespace
}  // namespace ventrel
