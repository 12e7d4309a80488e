#pragma once

// Outside the page's rounded frame the window's and the web view's own backgrounds show, both
// white by default. In the dark scheme (the user's colour mode for apps, which the web view's pages
// follow) both take the frame's dark colour instead, still opaque.

#include <windows.h>

namespace ventrel {

// Reads the user's colour mode for apps, tells the runtime the web view's default background for
// it (read from the environment when the runtime starts, so before that) and answers the window
// class's background brush.
HBRUSH follow_colour_scheme();

}  // namespace ventrel
