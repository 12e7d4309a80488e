/*
 * Feeds archive entry names to destination_components and compares the path parts it returns,
 * covering both separators, roots, drive letters and parent steps.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive_path.h"

namespace ventrel::testing {
namespace {

TEST(ArchivePath, EntriesLandBeneathTheDestination) {
  struct Case {
    const char* entry;
    const char* components;  // nullptr: passed over
  };
  std::vector<Case> cases = {
      {"Release/quillo.exe", "Release;quillo.exe;"},
      {"./Release/./a", "Release;a;"},
      {"/abs\\mixed/x", "abs;mixed;x;"},
      {"C:\\win\\w.txt", "win;w.txt;"},
      {"C:relative", "relative;"},
      {"//server/share/unc", "server;share;unc;"},
      {"a/../b", nullptr},
      {"..", nullptr},
      {"a\\..\\..\\b", nullptr},
      {"..a/b..", "..a;b..;"},
      {"./", ""},
  };
  for (const Case& c : cases) {
    std::optional<std::vector<std::string_view>> components = destination_components(c.entry);
    // No value and an empty list are different answers: `a/../b` is passed over although it would
    // stay inside, while `./` is accepted with zero components.
    if (!c.components) {
      EXPECT_FALSE(components.has_value()) << c.entry;
      continue;
    }
    ASSERT_TRUE(components.has_value()) << c.entry;
    std::string joined;
    // The semicolon after each part keeps the boundaries visible, so parts `a` and `b` cannot pass
    // for a single `ab`.
    for (std::string_view component : *components) joined += std::string(component) + ";";
    EXPECT_EQ(joined, c.components) << c.entry;
  }
}

}  // namespace
}  // namespace ventrel::testing
