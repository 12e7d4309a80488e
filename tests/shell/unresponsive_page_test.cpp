/*
 * Plays timed scripts of events against the page-hang policy and checks at each report whether it
 * asks for a reload. Each case gets a fresh UnresponsivePage, so no count carries over; its steps
 * run in order, signs of life going to responded() and reports to reported().
 */
#include "shell/unresponsive_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ventrel {
namespace {

using namespace std::chrono_literals;

// One event for the policy: a report at `at` (with or without a command body running), or a sign
// of life from the page; `reload` is what a report is to answer.
struct Step {
  enum Kind { report, report_while_body_runs, page_sent } kind;
  std::chrono::seconds at;
  bool reload = false;
};

TEST(UnresponsivePage, ReloadsOnlyAtTheThirdReportOfOneHangAndNeverWhileABodyRuns) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // A 15s gap continues a hang and a 60s gap starts another: with reports at 0, 15, 75, 90 and
  // 105, counting restarts at 75, so 105 is the third. Reports during a body still count, so the
  // first one after it reloads.
  const Case cases[] = {
      {"a hang that lasts", {{Step::report, 0s}, {Step::report, 15s}, {Step::report, 30s, true}}},
      {"still hanging after the reload's report",
       {{Step::report, 0s}, {Step::report, 15s}, {Step::report, 30s, true}, {Step::report, 45s, true}}},
      {"one slow moment", {{Step::report, 0s}}},
      {"the page sends between reports",
       {{Step::report, 0s}, {Step::report, 15s}, {Step::page_sent, 20s}, {Step::report, 30s}, {Step::report, 45s},
        {Step::report, 60s, true}}},
      {"reports far apart are separate hangs",
       {{Step::report, 0s}, {Step::report, 15s}, {Step::report, 75s}, {Step::report, 90s}, {Step::report, 105s, true}}},
      {"a body runs through the hang; the report after it reloads",
       {{Step::report_while_body_runs, 0s}, {Step::report_while_body_runs, 15s},
        {Step::report_while_body_runs, 30s}, {Step::report_while_body_runs, 45s}, {Step::report, 60s, true}}},
  };
  // Times are made up, so nothing waits; the offset keeps 0s distinct from a default time_point.
  const auto start = UnresponsivePage::Clock::time_point() + 1000s;
  for (const Case& c : cases) {
    UnresponsivePage page;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      if (step.kind == Step::page_sent) {
        page.responded();
        continue;
      }
      EXPECT_EQ(page.reported(start + step.at, step.kind == Step::report_while_body_runs), step.reload)
          << c.name << ", step " << i;
    }
  }
}

}  // namespace
}  // namespace ventrel
