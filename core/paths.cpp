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

namespace {

bool is_separator(char c, const PathRules& rules) {
  return c == rules.separator || (rules.backslash_and_slash && (c == '\\' || c == '/'));
}

}  // namespace

bool is_absolute_path(std::string_view path, const PathRules& rules) {
  if (!rules.drive_letters) return !path.empty() && is_separator(path[0], rules);
  if (path.size() >= 3 && is_bare_drive(path.substr(0, 2)) && is_separator(path[2], rules)) return true;
  // \\server\share: two separators, then a server name and a share name, neither empty.
  if (path.size() < 2 || !is_separator(path[0], rules) || !is_separator(path[1], rules)) return false;
  std::size_t server_end = 2;
  while (server_end < path.size() && !is_separator(path[server_end], rules)) ++server_end;
  if (server_end == 2 || server_end == path.size()) return false;
  std::size_t share_begin = server_end + 1;
  return share_begin < path.size() && !is_separator(path[share_begin], rules);
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace ventrel
