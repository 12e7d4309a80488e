#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace ventrel {

// Appends `component` to `folder` with `separator` between them, unless the folder is empty,
// already ends with a backslash or slash, or is a bare drive such as "D:". Nothing is normalised.
std::string join_path(std::string_view folder, std::string_view component, char separator);

// Appends each component in turn.
std::string join_path(std::string_view folder, std::initializer_list<std::string_view> components,
                      char separator);

// Whether `path` names one place whatever the current folder: on a platform with drive letters a
// drive and a separator (D:\Apps) or a share (\\server\share\Apps); elsewhere a leading
// separator. D:Apps, \Apps, Apps and the empty text are relative.
bool is_absolute_path(std::string_view path, const PathRules& rules);

// Whether `text` holds U+0000, which the system's path calls take as the end of the path.
bool holds_nul(std::string_view text);

}  // namespace ventrel
