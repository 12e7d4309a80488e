#pragma once

// The version label the installer registers for the application, read from the application's
// manifest. The packer (tools/pack/) is built with the same rule, so that the build can say which
// label an installer will register before anything ships.

#include <optional>
#include <string>
#include <string_view>

namespace ventrel {

// The label registered when no line of the manifest gives one.
inline constexpr char kFallbackVersionLabel[] = "v0.1.0";

// "v" and the release number of the first usable "version:" line of a manifest text (the part
// before any '+'), or nothing when no line has one.
std::optional<std::string> version_label_in(std::string_view manifest);

// version_label_in, or kFallbackVersionLabel.
std::string version_label_from(std::string_view manifest);

}  // namespace ventrel
