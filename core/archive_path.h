#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace ventrel {

// The components under which an archive entry is placed beneath the destination folder: the
// entry path split at '/' and '\\', without a leading drive ("C:"), root separators, empty and
// "." components. Nothing when any component is "..": such an entry is not unpacked at all.
// The views point into `entry_path`.
std::optional<std::vector<std::string_view>> destination_components(std::string_view entry_path);

}  // namespace ventrel
