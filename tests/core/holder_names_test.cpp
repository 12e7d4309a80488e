/*
 * Checks how the processes holding a file are worded and appended to an error, with a fake
 * platform supplying the holders so that no real file need be held.
 */
#include "core/holder_names.h"

#include <gtest/gtest.h>

#include "tests/support/test_platform.h"

namespace ventrel {
namespace {

class NamedHolders : public testing::FolderPlatform {
 public:
  std::vector<FileHolder> holders;
  std::vector<std::string> asked;
  // Answers the same list whatever the path, so a test sets holders first and reads asked to learn
  // which path was queried.
  std::vector<FileHolder> processes_holding(const std::string& path) override {
    asked.push_back(path);
    return holders;
  }
};

TEST(HoldersText, NamesAFewAndCountsTheRest) {
  struct Case {
    std::vector<FileHolder> holders;
    std::string text;
  };
  // Five holders give the first three and "+2" (5 - 3); an empty name leaves the bare number, and
  // an empty list gives no brackets at all.
  const Case cases[] = {
      {{}, ""},
      {{{4242, "quillo-helper.exe"}}, " [quillo-helper.exe 4242]"},
      {{{4242, "quillo-helper.exe"}, {3120, ""}}, " [quillo-helper.exe 4242, 3120]"},
      {{{1, "a.exe"}, {2, "b.exe"}, {3, "c.exe"}}, " [a.exe 1, b.exe 2, c.exe 3]"},
      {{{1, "a.exe"}, {2, "b.exe"}, {3, "c.exe"}, {4, "d.exe"}, {5, "e.exe"}}, " [a.exe 1, b.exe 2, c.exe 3 +2]"},
  };
  for (const Case& c : cases) EXPECT_EQ(holders_text(c.holders), c.text) << c.text;
}

// The message keeps its prefix and the system's text; the names follow, and a hold stays a hold.
TEST(WithHoldersNamed, AppendsWhoHoldsThePathAfterTheSystemsText) {
  NamedHolders platform;
  platform.holders = {{4242, "quillo-helper.exe"}};
  const Error held{"无法清理旧版本: " + system_error_text(5), true};
  const Error named = with_holders_named(platform, "C:\\Apps\\tovani\\Release", held);
  EXPECT_EQ(named.text, held.text + " [quillo-helper.exe 4242]");
  EXPECT_TRUE(named.held);
  EXPECT_EQ(platform.asked, std::vector<std::string>{"C:\\Apps\\tovani\\Release"});

  // With nobody to name, the error's text must come back unchanged.
  platform.holders.clear();
  EXPECT_EQ(with_holders_named(platform, "C:\\x", held).text, held.text);
}

}  // namespace
}  // namespace ventrel
