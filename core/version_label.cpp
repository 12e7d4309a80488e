#include "core/version_label.h"

#include "platform/utf8.h"

namespace ventrel {

namespace {

bool is_white_at(std::string_view text, std::size_t& pos) {
  std::int32_t code_point = utf8::decode(text, pos);
  return code_point >= 0 && utf8::is_white_space(static_cast<std::uint32_t>(code_point));
}

// Where a YAML comment begins in `text`: the first '#' right after white space; the size of the
// text when there is none.
std::size_t comment_at(std::string_view text) {
  bool after_white = false;
  for (std::size_t pos = 0; pos < text.size();) {
    if (text[pos] == '#' && after_white) return pos;
    after_white = is_white_at(text, pos);
  }
  return text.size();
}

// The scalar YAML reads from what follows "version:": the text between matching quotes when the
// value is quoted and nothing but a comment follows them, else the text before any comment.
// Manifests put quotes and comments around versions as around any other value ("4.2.0+17",
// 4.2.0 # release); taken literally, they would end up in the registry.
std::string_view yaml_scalar(std::string_view rest) {
  std::string_view value = utf8::trim_white_space(rest);
  if (!value.empty() && (value[0] == '"' || value[0] == '\'')) {
    std::size_t close = value.find(value[0], 1);
    if (close != std::string_view::npos) {
      std::string_view after = value.substr(close + 1);
      std::size_t comment = comment_at(after);
      if (utf8::trim_white_space(after.substr(0, comment)).empty()) return value.substr(1, close - 1);
    }
  }
  return rest.substr(0, comment_at(rest));
}

}  // namespace

std::optional<VersionLine> version_line_in(std::string_view manifest) {
  std::size_t pos = 0;
  for (std::size_t number = 1; pos < manifest.size(); ++number) {
    std::size_t line_feed = manifest.find('\n', pos);
    std::string_view line = manifest.substr(pos, line_feed == std::string_view::npos ? std::string_view::npos : line_feed - pos);
    pos = line_feed == std::string_view::npos ? manifest.size() : line_feed + 1;
    if (line_feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view trimmed = utf8::trim_white_space(line);
    if (trimmed.substr(0, 8) != "version:") continue;
    std::string_view value = utf8::trim_white_space(yaml_scalar(trimmed.substr(8)));
    value = utf8::trim_white_space(value.substr(0, value.find('+')));
    // The label goes on into the registry; it must be valid text even if the manifest is not.
    if (!value.empty()) return VersionLine{"v" + utf8::sanitize(value), number, utf8::sanitize(line)};
  }
  return std::nullopt;
}

std::string version_label_from(std::string_view manifest) {
  std::optional<VersionLine> line = version_line_in(manifest);
  return line ? line->label : std::string(kFallbackVersionLabel);
}

}  // namespace ventrel
