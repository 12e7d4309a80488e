#pragma once

// The listing of a folder open as a descriptor (SystemPlatform::list_directory lists one by its
// path): a tree's removal lists each folder it holds open, not one named by a path.

#include <string>
#include <vector>

#include "platform/result.h"

namespace ventrel {

// Every name in the open folder but "." and "..", read once from its beginning.
Result<std::vector<std::string>> list_folder(int folder);

}  // namespace ventrel
