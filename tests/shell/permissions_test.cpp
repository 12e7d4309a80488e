#include <gtest/gtest.h>

#include <string_view>

#include "shell/permissions.h"

namespace ventrel {
namespace {

// Calls the page makes are allowed; a command of a granted family that is not granted, one of a
// family with no grants at all and a name that is not a built-in's are refused.
TEST(Permissions, AllowsTheGrantedCallsAndRefusesTheRest) {
  struct Case {
    std::string_view command;
    bool permitted;
  };
  const Case cases[] = {
      {"plugin:window|close", true},
      {"plugin:window|minimize", true},
      {"plugin:window|start_dragging", true},
      {"plugin:window|internal_toggle_maximize", true},
      {"plugin:dialog|open", true},
      {"plugin:opener|open_url", true},
      {"plugin:opener|reveal_item_in_dir", true},
      {"plugin:window|maximize", false},
      {"plugin:window|set_size", false},
      {"plugin:opener|open_path", false},
      {"plugin:shell|execute", false},  // a family with no grants
      {"plugin:fs|read_file", false},
      {"plugin:window|", false},
      {"window|close", false},
      {"plugin:Window|close", false},   // names are exact
      {"perform_install", false},       // own commands never go through this table
  };
  for (const Case& c : cases) EXPECT_EQ(is_permitted(c.command), c.permitted) << c.command;
}

}  // namespace
}  // namespace ventrel
