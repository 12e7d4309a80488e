#pragma once

// The names of the installer's work folders beside the release folder (see core/install.cpp), said
// once for the install, which makes and reads them, and for the uninstall script, which takes a
// marked one as a sign of an installation whose release folder an update left elsewhere.

#include <string>

#include "identity.h"

namespace ventrel {

// A work folder is the release folder's name with this suffix; when a folder of the user's has
// taken that name, the same with "-2", "-3", ... up to this many names in all.
inline constexpr char kWorkFolderSuffix[] = ".ventrel";
inline constexpr int kWorkFolderNameCount = 4;
// A file of this name inside tells a work folder from a folder of the user's under its name.
inline constexpr char kMarkerName[] = "made-by-ventrel";

// The name of work folder `index` (0 to kWorkFolderNameCount - 1): "Release.ventrel",
// "Release.ventrel-2", ...
inline std::string work_folder_leaf_name(int index) {
  std::string name = std::string(identity::kReleaseFolder) + kWorkFolderSuffix;
  if (index > 0) name += "-" + std::to_string(index + 1);
  return name;
}

}  // namespace ventrel
