#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "shell/permissions.h"

namespace ventrel {
namespace {

TEST(Permissions, FamiliesAndCounts) {
  std::map<std::string, int> counts;
  std::set<std::string_view> names;
  for (const Permission& permission : permission_table()) {
    std::string_view name = permission.command;
    ASSERT_EQ(name.substr(0, 7), "plugin:") << name;
    ASSERT_NE(name.find('|'), std::string_view::npos) << name;
    counts[std::string(name.substr(7, name.find('|') - 7))]++;
    EXPECT_TRUE(names.insert(name).second) << "twice: " << name;
    EXPECT_EQ(permission.window_label, "main") << name;
    EXPECT_TRUE(permission.local_origin_only) << name;
  }
  EXPECT_EQ(permission_table().size(), 98u);
  EXPECT_EQ(counts, (std::map<std::string, int>{{"app", 7},
                                                {"dialog", 5},
                                                {"event", 4},
                                                {"image", 5},
                                                {"menu", 22},
                                                {"opener", 2},
                                                {"path", 8},
                                                {"resources", 1},
                                                {"tray", 11},
                                                {"webview", 4},
                                                {"window", 29}}));
}

TEST(Permissions, GrantedOnlyToTheMainWindowOfOurOrigin) {
  struct Case {
    std::string_view command, window;
    bool local, permitted;
  };
  const Case cases[] = {
      {"plugin:window|close", "main", true, true},
      {"plugin:window|minimize", "main", true, true},
      {"plugin:window|start_dragging", "main", true, true},
      {"plugin:window|internal_toggle_maximize", "main", true, true},
      {"plugin:dialog|open", "main", true, true},
      {"plugin:opener|open_url", "main", true, true},
      {"plugin:opener|reveal_item_in_dir", "main", true, true},
      {"plugin:window|maximize", "main", true, false},
      {"plugin:window|set_size", "main", true, false},
      {"plugin:opener|open_path", "main", true, false},
      {"plugin:shell|execute", "main", true, false},
      {"perform_install", "main", true, false},  // own commands never go through this table
      {"plugin:window|close", "other", true, false},
      {"plugin:window|close", "main", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_permitted(c.command, c.window, c.local), c.permitted) << c.command << " " << c.window << " " << c.local;
  }
}

}  // namespace
}  // namespace ventrel
