#include "core/version_label.h"

#include "platform/utf8.h"

namespace ventrel {

std::optional<std::string> version_label_in(std::string_view manifest) {
  std::size_t pos = 0;
  while (pos < manifest.size()) {
    std::size_t line_feed = manifest.find('\n', pos);
    std::string_view line = manifest.substr(pos, line_feed == std::string_view::npos ? std::string_view::npos : line_feed - pos);
    pos = line_feed == std::string_view::npos ? manifest.size() : line_feed + 1;
    if (line_feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = utf8::trim_white_space(line);
    if (line.substr(0, 8) != "version:") continue;
    std::string_view value = utf8::trim_white_space(line.substr(8));
    value = utf8::trim_white_space(value.substr(0, value.find('+')));
    // The label goes on into the registry; it must be valid text even if the manifest is not.
    if (!value.empty()) return "v" + utf8::sanitize(value);
  }
  return std::nullopt;
}

std::string version_label_from(std::string_view manifest) {
  return version_label_in(manifest).value_or(kFallbackVersionLabel);
}

}  // namespace ventrel
