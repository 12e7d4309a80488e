/*
 * Splits, joins and compares path text without asking the file system. The splitting and comparing
 * functions take a PathRules, which decides the separators, whether a leading "X:" is a drive and
 * whether names fold case, while join_path gets just a separator character. is_within rests on
 * split_path for both its arguments and on same_name for each pair of names. No state is kept
 * between calls.
 */
#include "core/paths.h"

namespace ventrel {

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Takes no rules, so join_path, which has none to pass, treats "D:" as a drive under any
// separator.
bool is_bare_drive(std::string_view folder) { return folder.size() == 2 && folder[1] == ':' && is_letter(folder[0]); }

std::size_t drive_length(std::string_view path, const PathRules& rules) {
  return rules.drive_letters && path.size() >= 2 && path[1] == ':' && is_letter(path[0]) ? 2 : 0;
}

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_path_separator(char c, const PathRules& rules) {
  // With a backslash separator a slash separates too; with a slash separator a backslash is an
  // ordinary character of a name.
  return c == rules.separator || (rules.separator == '\\' && c == '/');
}

SplitPath split_path(std::string_view path, const PathRules& rules) {
  SplitPath split;
  std::size_t drive = drive_length(path, rules);
  split.drive = path.substr(0, drive);
  std::size_t pos = drive;
  while (pos < path.size() && is_path_separator(path[pos], rules)) ++pos;
  split.root_separators = pos - drive;
  while (pos < path.size()) {
    std::size_t end = pos;
    while (end < path.size() && !is_path_separator(path[end], rules)) ++end;
    // An empty run between two separators adds no name, so "a//b" and "a/b/" both give two
    // components.
    if (end > pos) split.components.push_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return split;
}

std::string join_path(std::string_view folder, std::string_view component, char separator) {
  std::string path(folder);
  // After a bare drive a separator would change the meaning: "D:" and "Apps" give the relative
  // "D:Apps", not "D:\Apps".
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

std::string_view parent_path(std::string_view path, const PathRules& rules) {
  // Nothing before `root` is ever cut. For "C:\Apps\Tool\" root is 3 and end goes from 13 to 12
  // (trailing separator), 8 (the name) and 7, leaving "C:\Apps". The result is a view into `path`
  // and must not outlive it.
  std::size_t root = drive_length(path, rules);
  while (root < path.size() && is_path_separator(path[root], rules)) ++root;
  std::size_t end = path.size();
  while (end > root && is_path_separator(path[end - 1], rules)) --end;
  while (end > root && !is_path_separator(path[end - 1], rules)) --end;
  while (end > root && is_path_separator(path[end - 1], rules)) --end;
  return path.substr(0, end);
}

bool same_name(std::string_view a, std::string_view b, const PathRules& rules) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = rules.fold_case ? folded(a[i]) : a[i];
    char y = rules.fold_case ? folded(b[i]) : b[i];
    if (x != y) return false;
  }
  return true;
}

bool is_within(std::string_view path, std::string_view folder, const PathRules& rules) {
  SplitPath inner = split_path(path, rules);
  SplitPath outer = split_path(folder, rules);
  // Drive letters compare without case everywhere they exist.
  if (!same_name(inner.drive, outer.drive, PathRules{rules.separator, rules.drive_letters, true})) return false;
  // "\\server\share" is a different root from "\server"; more than two separators mean the same.
  auto root_kind = [](std::size_t separators) { return separators < 2 ? separators : 2; };
  if (root_kind(inner.root_separators) != root_kind(outer.root_separators)) return false;
  // Keeps the loop below inside inner.components. Comparing whole names means "C:\Apps2" is not
  // within "C:\Apps"; a folder that is only a root has no names to compare and holds each path
  // with that root.
  if (inner.components.size() < outer.components.size()) return false;
  for (std::size_t i = 0; i < outer.components.size(); ++i) {
    if (!same_name(inner.components[i], outer.components[i], rules)) return false;
  }
  return true;
}

bool is_absolute_path(std::string_view path, const PathRules& rules) {
  if (!rules.drive_letters) return !path.empty() && is_path_separator(path[0], rules);
  if (path.size() >= 3 && is_bare_drive(path.substr(0, 2)) && is_path_separator(path[2], rules)) return true;
  // \\server\share: two separators, then a server name and a share name, neither empty.
  if (path.size() < 2 || !is_path_separator(path[0], rules) || !is_path_separator(path[1], rules)) return false;
  std::size_t server_end = 2;
  while (server_end < path.size() && !is_path_separator(path[server_end], rules)) ++server_end;
  // Rejects an empty server name and a path that ends with the server. In "\\srv\share" server_end
  // is 5 and the share begins at 6.
  if (server_end == 2 || server_end == path.size()) return false;
  std::size_t share_begin = server_end + 1;
  return share_begin < path.size() && !is_path_separator(path[share_begin], rules);
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace ventrel
