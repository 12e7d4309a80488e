#pragma once

// The version label the installer registers for the application, read from the application's
// manifest. The packer (tools/pack/) is built with the same rule, so that the build can say which
// label an installer will register before anything ships.
//
// The rule: the first line (trimmed of white space) that begins with "version:" and has a value;
// indented lines count. The value is read as YAML reads a plain or quoted scalar: matching single
// or double quotes around it are taken off and a comment (white space, then '#', to the end of the
// line) is dropped. Then it is cut at the first '+' (the build number) and trimmed again. The label
// is "v" and what is left; a line left with nothing is passed over.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ventrel {

// The label registered when no line of the manifest gives one.
inline constexpr char kFallbackVersionLabel[] = "v0.1.0";

// The line a label was taken from.
struct VersionLine {
  std::string label;
  // Counted from 1.
  std::size_t number = 0;
  // As read, without its line end, invalid bytes replaced.
  std::string text;
};

// The first usable "version:" line of a manifest text and the label it gives, or nothing when no
// line has one.
std::optional<VersionLine> version_line_in(std::string_view manifest);

// The label of version_line_in, or kFallbackVersionLabel.
std::string version_label_from(std::string_view manifest);

}  // namespace ventrel
