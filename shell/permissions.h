#pragma once

// Which built-in "plugin:<family>|<command>" names the page may call. Fixed at build time and
// stored resolved: one entry per allowed command, for our one window and our own origin only.
// The installer's own five commands are not in here: they are never subject to it.

#include <span>
#include <string_view>

namespace ventrel {

// The label of the installer's one window: the grants are made for it, and the page names it in
// its window calls (page/bridge.js).
inline constexpr std::string_view kWindowLabel = "main";

struct Permission {
  std::string_view command;       // full request name, e.g. "plugin:window|close"
  std::string_view window_label;  // exact label the grant applies to
  bool local_origin_only;         // true for every entry: never granted to a remote page
};

std::span<const Permission> permission_table();

// True when `command` is granted to the window `window_label` for a page of our own origin
// (`local_origin`) or of another one.
bool is_permitted(std::string_view command, std::string_view window_label, bool local_origin);

}  // namespace ventrel
