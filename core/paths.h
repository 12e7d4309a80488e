#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace ventrel {

// Appends `component` to `folder` with `separator` between them, unless the folder is empty,
// already ends with a backslash or slash, or is a bare drive such as "D:". Nothing is normalised.
std::string join_path(std::string_view folder, std::string_view component, char separator);

// Appends each component in turn.
std::string join_path(std::string_view folder, std::initializer_list<std::string_view> components,
                      char separator);

}  // namespace ventrel
