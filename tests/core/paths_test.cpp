/*
 * Pins down how paths are split, shortened, joined and compared as text. The rule set is an
 * argument, so Windows and POSIX behaviour are both checked in one run on one system. Three tests
 * feed a table of inputs to both rule sets; the joining and name tests make direct calls. The
 * tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/paths.h"

namespace ventrel::testing {
namespace {

// Flattens a split into one string so that a single comparison covers the drive, the root
// separator count and the components in order. The ';' after each component keeps a name with a
// blank, "a b;", distinct from two names, "a;b;".
std::string describe(const SplitPath& split) {
  std::string text = "[" + std::string(split.drive) + "|" + std::to_string(split.root_separators) + "]";
  for (std::string_view component : split.components) text += std::string(component) + ";";
  return text;
}

TEST(Paths, SplitFollowsThePlatformRules) {
  struct Case {
    const char* path;
    const char* windows;
    const char* posix;
  };
  // Doubled and trailing separators yield no empty component, but "." and ".." are kept:
  // "//x/./y/../z" has root count 2 and five components. Under POSIX rules a backslash or a drive
  // prefix is ordinary name text.
  std::vector<Case> cases = {
      {"", "[|0]", "[|0]"},
      {"a", "[|0]a;", "[|0]a;"},
      {"C:\\Users\\u\\app", "[C:|1]Users;u;app;", "[|0]C:\\Users\\u\\app;"},
      {"C:/mixed\\seps//x/", "[C:|1]mixed;seps;x;", "[|0]C:;mixed\\seps;x;"},
      {"c:relative", "[c:|0]relative;", "[|0]c:relative;"},
      {"\\\\server\\share\\f", "[|2]server;share;f;", "[|0]\\\\server\\share\\f;"},
      {"/home/u/a b/", "[|1]home;u;a b;", "[|1]home;u;a b;"},
      {"//x/./y/../z", "[|2]x;.;y;..;z;", "[|2]x;.;y;..;z;"},
      {"1:/not-a-drive", "[|0]1:;not-a-drive;", "[|0]1:;not-a-drive;"},
      {"\xe5\x9b\xbe/\xe7\x89\x87", "[|0]\xe5\x9b\xbe;\xe7\x89\x87;", "[|0]\xe5\x9b\xbe;\xe7\x89\x87;"},
  };
  for (const Case& c : cases) {
    // EXPECT lets the loop go on after a mismatch, so one run reports every failing row by its
    // path.
    EXPECT_EQ(describe(split_path(c.path, kWindowsPathRules)), c.windows) << c.path;
    EXPECT_EQ(describe(split_path(c.path, kPosixPathRules)), c.posix) << c.path;
  }
}

TEST(Paths, ParentKeepsTheRoot) {
  struct Case {
    const char* path;
    const char* windows;
    const char* posix;
  };
  // A root is its own parent, and a lone name has an empty one. Trailing separators don't count as
  // a level, so "C:\\a\\b\\\\" gives "C:\\a".
  std::vector<Case> cases = {
      {"C:\\a\\b", "C:\\a", ""},
      {"C:\\a\\b\\\\", "C:\\a", ""},
      {"C:\\a", "C:\\", ""},
      {"C:\\", "C:\\", ""},
      {"/a/b", "/a", "/a"},
      {"/a", "/", "/"},
      {"/", "/", "/"},
      {"a/b", "a", "a"},
      {"a\\b", "a", ""},
      {"a", "", ""},
      {"\\\\server\\share", "\\\\server", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parent_path(c.path, kWindowsPathRules), c.windows) << c.path;
    EXPECT_EQ(parent_path(c.path, kPosixPathRules), c.posix) << c.path;
  }
}

TEST(Paths, JoinAddsOneSeparatorWhereNeeded) {
  EXPECT_EQ(join_path("C:\\a", "b", '\\'), "C:\\a\\b");
  EXPECT_EQ(join_path("C:\\a\\", "b", '\\'), "C:\\a\\b");
  // "D:\\b" would start at the drive's root, while "D:b" stays relative to its current folder.
  EXPECT_EQ(join_path("D:", "b", '\\'), "D:b");
  EXPECT_EQ(join_path("", "b", '/'), "b");
  EXPECT_EQ(join_path("/", "b", '/'), "/b");
  EXPECT_EQ(join_path("/a", {"b", "c"}, '/'), "/a/b/c");
}

TEST(Paths, NamesCompareByTheRules) {
  EXPECT_TRUE(same_name("Release", "RELEASE", kWindowsPathRules));
  EXPECT_FALSE(same_name("Release", "RELEASE", kPosixPathRules));
  EXPECT_TRUE(same_name("a", "a", kPosixPathRules));
  EXPECT_FALSE(same_name("a", "ab", kWindowsPathRules));
  // Only ASCII letters fold: the file systems involved disagree beyond them.
  EXPECT_FALSE(same_name("\xc3\xa9", "\xc3\x89", kWindowsPathRules));
}

// The unpacker's boundary: a resolved folder must lie at or beneath the resolved destination.
TEST(Paths, WithinComparesWholeNames) {
  struct Case {
    const char* path;
    const char* folder;
    bool windows;
    bool posix;
  };
  // Drive and root count must match as well as the names: "\\\\srv" has two root separators and
  // "\\srv" one, so neither contains the other.
  std::vector<Case> cases = {
      {"/home/u/dest", "/home/u/dest", true, true},
      {"/home/u/dest/a/b", "/home/u/dest", true, true},
      {"/home/u/dest/a/b", "/home/u/dest/", true, true},
      {"/home/u/dest-evil/a", "/home/u/dest", false, false},
      {"/home/u/des", "/home/u/dest", false, false},
      {"/home/u", "/home/u/dest", false, false},
      {"/home/U/Dest/a", "/home/u/dest", true, false},
      {"C:\\Apps\\Dest\\x", "c:\\apps\\dest", true, false},
      {"D:\\apps\\dest\\x", "C:\\apps\\dest", false, false},
      {"C:\\apps\\dest\\x", "\\\\apps\\dest", false, false},
      {"\\\\srv\\share\\d\\x", "\\\\srv\\share\\d", true, false},
      {"\\\\srv\\share\\d\\x", "\\srv\\share\\d", false, false},
      {"dest/x", "/dest", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_within(c.path, c.folder, kWindowsPathRules), c.windows) << c.path << " in " << c.folder;
    EXPECT_EQ(is_within(c.path, c.folder, kPosixPathRules), c.posix) << c.path << " in " << c.folder;
  }
}

}  // namespace
}  // namespace ventrel::testing
