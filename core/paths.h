#pragma once

// Paths as the platform's rules spell them: the one place that splits, joins and compares them.
// Nothing here touches the file system, and nothing is normalised beyond what each function says.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace ventrel {

bool is_path_separator(char c, const PathRules& rules);

// A path taken apart: its root and the names beneath it.
struct SplitPath {
  // The leading "X:" where the rules have drive letters, else empty.
  std::string_view drive;
  // Separators before the first name: 0 for a relative path, 1 for a rooted one, 2 (or more)
  // for the "\\server\share" form.
  std::size_t root_separators = 0;
  // The names between separators, empty ones left out; "." and ".." are kept as they are.
  std::vector<std::string_view> components;
};

// The views point into `path`.
SplitPath split_path(std::string_view path, const PathRules& rules);

// Appends `component` to `folder` with `separator` between them, unless the folder is empty,
// already ends with a backslash or slash, or is a bare drive such as "D:". Nothing is normalised.
std::string join_path(std::string_view folder, std::string_view component, char separator);

// Appends each component in turn.
std::string join_path(std::string_view folder, std::initializer_list<std::string_view> components,
                      char separator);

// The path without its last name and the separators before it; the root stays ("C:\\" stays
// "C:\\", "/" stays "/"). Empty for a single relative name.
std::string_view parent_path(std::string_view path, const PathRules& rules);

// Whether two names (components, not whole paths) name the same entry. Case folding covers ASCII
// letters only, which is what the file systems involved agree on.
bool same_name(std::string_view a, std::string_view b, const PathRules& rules);

// Whether `path` is `folder` or lies beneath it, compared name by name. Both are taken as
// written: "." and ".." are names like any other, so callers pass resolved paths.
bool is_within(std::string_view path, std::string_view folder, const PathRules& rules);

// Whether `path` names one place whatever the current folder: on a platform with drive letters a
// drive and a separator (D:\Apps) or a share (\\server\share\Apps); elsewhere a leading
// separator. D:Apps, \Apps, Apps and the empty text are relative.
bool is_absolute_path(std::string_view path, const PathRules& rules);

// Whether `text` holds U+0000, which the system's path calls take as the end of the path.
bool holds_nul(std::string_view text);

}  // namespace ventrel
