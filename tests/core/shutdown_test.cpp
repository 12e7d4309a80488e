/*
 * Runs try_shutdown_app against a scripted platform and checks both its answer and the calls it
 * makes. ScriptedPlatform logs the pipe, pause and query calls as text in one list, so a single
 * comparison covers which calls were made and in what order. One test refuses the pipe; the other
 * feeds in process listings and builds the expected log from the number of rounds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/command.h"
#include "identity.h"
#include "tests/support/test_platform.h"

namespace ventrel {
namespace {

// The pipe, the pauses and the process query, scripted: no real waiting.
class ScriptedPlatform : public testing::NativePlatform {
 public:
  bool pipe_open = true;
  // One listing per query; a missing entry means the query cannot be run.
  std::vector<std::optional<std::string>> listings;

  std::vector<std::string> events;

  bool send_to_pipe(const std::string& pipe_name, std::string_view message) override {
    events.push_back("open " + pipe_name);
    // Logged only when the pipe opens, so a refused pipe leaves a lone "open" event.
    if (pipe_open) events.push_back("write " + std::string(message));
    return pipe_open;
  }
  void sleep_ms(std::uint32_t ms) override { events.push_back("sleep " + std::to_string(ms)); }
  Result<std::string> query_processes(const std::string& image_name) override {
    events.push_back("query " + image_name);
    // Moves on even when the query fails, so each call uses up one entry.
    std::size_t index = queries_++;
    if (index >= listings.size() || !listings[index]) return Error{"cannot start"};
    return *listings[index];
  }

 private:
  std::size_t queries_ = 0;
};

const std::string kOpenPipe = "open " + std::string(identity::kPipePath);
// A tasklist line: the image name in 25 columns, then the process id in 8.
constexpr std::size_t kImageLength = sizeof identity::kExecutable - 1;
// Pads the name to 25 columns; a name of 25 or more still gets one blank to keep it apart from the
// process id.
const std::string kRunning = identity::kExecutable + std::string(kImageLength < 25 ? 25 - kImageLength : 1, ' ') +
                             "    4242 Console                    1     12,345 K\r\n";
const std::string kGone = "INFO: No tasks are running which match the specified criteria.\r\n";

TEST(TryShutdownApp, NoPipeMeansNotRunningAtOnce) {
  ScriptedPlatform platform;
  platform.pipe_open = false;
  EXPECT_EQ(answer_text(try_shutdown_app(platform)), "软件未在运行");
  EXPECT_EQ(platform.events, std::vector<std::string>{kOpenPipe});
}

TEST(TryShutdownApp, RoundsEndWhenTheProcessIsGone) {
  struct Case {
    std::vector<std::optional<std::string>> listings;
    int expected_rounds;
    std::string expected;
  };
  std::string other_case = kRunning;
  // Changes the case of the first letter only, so the listing differs from the real name by one
  // byte.
  auto letter = std::find_if(other_case.begin(), other_case.end(), [](unsigned char c) { return std::isalpha(c) != 0; });
  const auto lower = static_cast<unsigned char>(*letter);
  *letter = static_cast<char>(std::islower(lower) ? std::toupper(lower) : std::tolower(lower));
  const std::string other_code_page = "\xff\xfe " + std::string(identity::kExecutable) + " \x81\r\n";
  const Case cases[] = {
      {{kGone}, 1, "软件已关闭"},
      {{kRunning, kRunning, kGone}, 3, "软件已关闭"},
      {{std::nullopt}, 1, "软件已关闭"},  // a query that cannot start counts as gone
      {{other_case}, 1, "软件已关闭"},    // the comparison is byte-exact
      {{other_code_page, kGone}, 2, "软件已关闭"},
      {std::vector<std::optional<std::string>>(15, kRunning), 15, "已发送关闭信号，但软件可能仍在运行"},
  };
  for (const Case& c : cases) {
    ScriptedPlatform platform;
    platform.listings = c.listings;
    CommandResult result = try_shutdown_app(platform);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(answer_text(result), c.expected);
    // The message goes out once, and each round pauses before it queries: three rounds give 2 + 3
    // * 2 = 8 events. A sixteenth query in the last case would show up here as extra events.
    std::vector<std::string> expected_events = {kOpenPipe, "write shutdown"};
    for (int round = 0; round < c.expected_rounds; ++round) {
      expected_events.push_back("sleep 2000");
      expected_events.push_back("query " + std::string(identity::kExecutable));
    }
    EXPECT_EQ(platform.events, expected_events);
  }
}

}  // namespace
}  // namespace ventrel
