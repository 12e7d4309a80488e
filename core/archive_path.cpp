#include "core/archive_path.h"

#include "core/paths.h"

namespace ventrel {

std::optional<std::vector<std::string_view>> destination_components(std::string_view entry_path) {
  // Archives from every system arrive here: both separators split, and a drive is dropped with
  // the root, whatever the platform unpacking them.
  SplitPath split = split_path(entry_path, kWindowsPathRules);
  std::vector<std::string_view> components;
  for (std::string_view component : split.components) {
    if (component == "..") return std::nullopt;
    if (component != ".") components.push_back(component);
  }
  return components;
}

}  // namespace ventrel
