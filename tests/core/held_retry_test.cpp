#include "core/held_retry.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/test_platform.h"

namespace ventrel {
namespace {

// Pauses are recorded, not slept.
class PausePlatform : public testing::FolderPlatform {
 public:
  std::vector<std::uint32_t> pauses;
  void sleep_ms(std::uint32_t milliseconds) override { pauses.push_back(milliseconds); }
};

std::uint32_t sum(const std::vector<std::uint32_t>& pauses) {
  std::uint32_t total = 0;
  for (std::uint32_t pause : pauses) total += pause;
  return total;
}

TEST(HeldRetry, TriesAgainOnlyWhileHeldWithGrowingPausesWithinItsBudget) {
  const Error held{"held", true};
  const Error other{"other"};
  struct Case {
    const char* what;
    std::vector<Error> failures;  // then success, if any are left to try
    bool succeeds;
    std::vector<std::uint32_t> pauses;
  };
  const Case cases[] = {
      {"succeeds at once", {}, true, {}},
      {"another error fails at once", {other}, false, {}},
      {"held three times, then free", {held, held, held}, true, {20, 40, 80}},
      {"held, then another error", {held, other}, false, {20}},
      // About ten seconds of pauses: a helper that takes its time to exit is still waited out.
      {"held for ten seconds, then free", std::vector<Error>(15, held), true,
       {20, 40, 80, 160, 320, 640, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}},
  };
  for (const Case& c : cases) {
    PausePlatform platform;
    HeldRetry retry(platform);
    std::size_t tries = 0;
    Status result = retry.run([&]() -> Status {
      if (tries < c.failures.size()) return c.failures[tries++];
      ++tries;
      return {};
    });
    EXPECT_EQ(result.ok(), c.succeeds) << c.what;
    EXPECT_EQ(platform.pauses, c.pauses) << c.what;
  }
}

TEST(HeldRetry, AHoldThatNeverEndsIsReportedOnceTheBudgetIsSpentAndTheBudgetIsShared) {
  PausePlatform platform;
  HeldRetry retry(platform);
  int tries = 0;
  Status result = retry.run([&]() -> Status {
    ++tries;
    return Error{"held", true};
  });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text, "held");
  EXPECT_EQ(sum(platform.pauses), kHeldRetryBudgetMs);
  for (std::uint32_t pause : platform.pauses) EXPECT_LE(pause, kHeldRetryLongestPauseMs);
  EXPECT_EQ(tries, static_cast<int>(platform.pauses.size()) + 1);
  // The budget is spent for every later move of the same run: one try each, no more waiting.
  platform.pauses.clear();
  tries = 0;
  EXPECT_FALSE(retry.run([&]() -> Status {
    ++tries;
    return Error{"held", true};
  }));
  EXPECT_EQ(tries, 1);
  EXPECT_TRUE(platform.pauses.empty());
}

}  // namespace
}  // namespace ventrel
