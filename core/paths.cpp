#include "core/paths.h"

namespace ventrel {

namespace {

bool is_bare_drive(std::string_view folder) {
  if (folder.size() != 2 || folder[1] != ':') return false;
  char letter = folder[0];
  return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
}

}  // namespace

std::string join_path(std::string_view folder, std::string_view component, char separator) {
  std::string path(folder);
  bool needs_separator = !folder.empty() && folder.back() != '\\' && folder.back() != '/' && !is_bare_drive(folder);
  if (needs_separator) path += separator;
  path += component;
  return path;
}

std::string join_path(std::string_view folder, std::initializer_list<std::string_view> components,
                      char separator) {
  std::string path(folder);
  for (std::string_view component : components) path = join_path(path, component, separator);
  return path;
}

}  // namespace ventrel
