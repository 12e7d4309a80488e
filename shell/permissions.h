#pragma once

// Which built-in "plugin:<family>|<command>" names the page may call. Fixed at build time and
// stored resolved: one entry per allowed command. Every grant is for the installer's one window
// (kWindowLabel) and its own page alone, so the table holds only the command: a call from another
// origin or frame never gets this far (Bridge::accept refuses it), and one naming another window
// is refused by the bridge ("window not found"). The installer's own five commands are not in
// here: they are never subject to it.

#include <string_view>

namespace ventrel {

// The label of the installer's one window: the grants are made for it, and the page names it in
// its window calls (page/bridge.js).
inline constexpr std::string_view kWindowLabel = "main";

// True when `command`, a full request name such as "plugin:window|close", is granted.
bool is_permitted(std::string_view command);

}  // namespace ventrel
