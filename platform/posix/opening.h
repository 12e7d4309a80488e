#pragma once

// Opening a folder by one name relative to an open folder, never through a link: what the
// handle-relative calls (a folder made in a Directory, a tree's removal) share, so that a link
// planted on the way is refused in one way and never followed. Relative opens also keep every
// path short however deep the tree is.

#include <sys/types.h>

#include "platform/result.h"

namespace ventrel {

// What stands at `name` in `parent` (S_IFDIR, S_IFLNK, ...), not following a link; 0 where
// nothing can be seen there.
mode_t kind_at(int parent, const char* name);

// Opens the folder `name` in `parent` without following a link, saying so when one stands there.
Result<int> open_folder_checked(int parent, const char* name);

}  // namespace ventrel
