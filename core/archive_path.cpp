#include "core/archive_path.h"

namespace ventrel {

std::optional<std::vector<std::string_view>> destination_components(std::string_view entry_path) {
  if (entry_path.size() >= 2 && entry_path[1] == ':') {
    char letter = entry_path[0];
    if ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) entry_path.remove_prefix(2);
  }
  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (start <= entry_path.size()) {
    std::size_t end = entry_path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = entry_path.size();
    std::string_view component = entry_path.substr(start, end - start);
    if (component == "..") return std::nullopt;
    if (!component.empty() && component != ".") components.push_back(component);
    start = end + 1;
  }
  return components;
}

}  // namespace ventrel
