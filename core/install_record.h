#pragma once

#include <optional>
#include <string>
#include <string_view>


namespace ventrel {

// The record's exact bytes: three lines, no line feed after the last.
std::string serialize_install_log(std::string_view install_path);

// The stored `install_path`, or nothing when the text is not an accepted record.
std::optional<std::string> parse_install_log(std::string_view text);

}  // namespace ventrel
