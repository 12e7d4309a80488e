/*
 * Words the messages about a release manifest whose version line is misplaced or cannot be used.
 * Both message functions split the manifest into lines and name them by numbers from 1. One takes
 * a version line already found and returns empty text when it has no complaint; it first maps
 * which lines lie inside block texts, since those look like indented keys. The other lists the
 * lines that nearly gave a version. Neither strips a byte order mark, which has its own function
 * here.
 */
#include "manifest_check.h"

#include <cctype>
#include <optional>
#include <vector>

#include "platform/utf8.h"

namespace ventrel::pack {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Past this many passed-over lines a message counts the rest.
constexpr std::size_t kLinesNamed = 5;

// The carriage return counts because a last line without a line feed keeps its own.
bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The lines as the installer's rule splits them: at each line feed, a carriage return before it
// dropped; a last line without a line feed counts.
std::vector<std::string_view> lines_of(std::string_view manifest) {
  // The views point into the manifest, which must outlive them. A final line feed adds no empty
  // line: "a\n" gives one line, and an empty manifest gives none.
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < manifest.size()) {
    std::size_t line_feed = manifest.find('\n', pos);
    std::string_view line = manifest.substr(pos, line_feed == std::string_view::npos ? std::string_view::npos : line_feed - pos);
    pos = line_feed == std::string_view::npos ? manifest.size() : line_feed + 1;
    if (line_feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

// A tab counts as one column, the same as a space.
std::size_t indentation(std::string_view line) {
  std::size_t column = 0;
  while (column < line.size() && (line[column] == ' ' || line[column] == '\t')) ++column;
  return column;
}

bool is_blank(std::string_view line) {
  for (char c : line) {
    if (!is_blank_char(c)) return false;
  }
  return true;
}

std::string_view skip_blanks(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && is_blank_char(text[at])) ++at;
  return text.substr(at);
}

// Whether `text` is a block scalar's header: '|' or '>', indicators (indentation digit, '+', '-'),
// then at most white space and a comment.
bool is_block_header(std::string_view text) {
  if (text.empty() || (text[0] != '|' && text[0] != '>')) return false;
  // Indicators may come in any number and order, so "|2-" is a header. "|#" is not, since a
  // comment needs white space before it.
  std::size_t at = 1;
  while (at < text.size() && (std::isdigit(static_cast<unsigned char>(text[at])) || text[at] == '+' || text[at] == '-')) ++at;
  std::string_view rest = text.substr(at);
  if (rest.empty()) return true;
  if (!is_blank_char(rest[0])) return false;
  rest = skip_blanks(rest);
  return rest.empty() || rest[0] == '#';
}

// When `line` opens a block scalar ("key: |", "- |", "- key: >-"), the column its content lies
// beyond: the key's, or the sequence entry's dash for a bare one.
std::optional<std::size_t> block_scalar_parent(std::string_view line) {
  // For "- key: >-" the dash moves column from 0 to 2, and 2 is returned because the key starts
  // there. For "- |" the result is 0, the dash's own column.
  std::size_t column = indentation(line);
  std::string_view rest = line.substr(column);
  std::optional<std::size_t> dash;
  while (rest.size() >= 2 && rest[0] == '-' && (rest[1] == ' ' || rest[1] == '\t')) {
    // With several dashes on one line the last one counts: "- - |" gives 2.
    dash = column;
    std::size_t skip = 1;
    while (skip < rest.size() && (rest[skip] == ' ' || rest[skip] == '\t')) ++skip;
    column += skip;
    rest = rest.substr(skip);
  }
  if (rest.empty() || rest[0] == '#') return std::nullopt;
  if (is_block_header(rest)) return dash ? dash : std::optional<std::size_t>(column);
  for (std::size_t colon = rest.find(':'); colon != std::string_view::npos; colon = rest.find(':', colon + 1)) {
    std::string_view after = rest.substr(colon + 1);
    if (!after.empty() && !is_blank_char(after[0])) continue;  // "a:b" is part of a plain scalar
    if (is_block_header(skip_blanks(after))) return column;
    // The first colon followed by white space or the line's end decides, so in "a: b: |" the rest
    // is a plain value and opens nothing.
    return std::nullopt;
  }
  return std::nullopt;
}

// For each line (from index 0), the number (from 1) of the line whose block scalar holds it, 0
// for none.
std::vector<std::size_t> block_scalar_openers(const std::vector<std::string_view>& lines) {
  std::vector<std::size_t> openers(lines.size(), 0);
  std::optional<std::size_t> parent;
  std::size_t opener = 0;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    if (parent) {
      // Blank lines stay in the block whatever their indentation. Held lines are never tested as
      // openers, so text such as "x: |" inside a block starts no new one.
      if (is_blank(lines[index]) || indentation(lines[index]) > *parent) {
        openers[index] = opener;
        continue;
      }
      parent.reset();
    }
    // The line that ends one block is tested here too, as it may open the next. "notes: |", "
    // version: 1", "version: 2" give 0, 1, 0.
    parent = block_scalar_parent(lines[index]);
    opener = index + 1;
  }
  return openers;
}

std::string named(std::size_t number, std::string_view line) {
  return "line " + std::to_string(number) + " (" + utf8::sanitize(line) + ")";
}

bool begins_with_version_key(std::string_view trimmed) { return trimmed.substr(0, 8) == "version:"; }

// A key spelt "version" otherwise: another case, quotes, white space before the colon.
bool looks_like_version_key(std::string_view trimmed) {
  std::size_t at = 0;
  char quote = 0;
  // Steps past the opening quote and remembers it, because the closing quote must be the same
  // character.
  if (!trimmed.empty() && (trimmed[0] == '"' || trimmed[0] == '\'')) quote = trimmed[at++];
  static constexpr std::string_view kWord = "version";
  if (trimmed.size() < at + kWord.size()) return false;
  for (std::size_t i = 0; i < kWord.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(trimmed[at + i])) != kWord[i]) return false;
  }
  at += kWord.size();
  if (quote) {
    if (at >= trimmed.size() || trimmed[at] != quote) return false;
    ++at;
  }
  while (at < trimmed.size() && is_blank_char(trimmed[at])) ++at;
  // The colon test rejects longer words such as "versions:". The correct spelling "version:"
  // passes as well, so callers must test begins_with_version_key first.
  return at < trimmed.size() && trimmed[at] == ':';
}

}  // namespace

std::string_view without_byte_order_mark(std::string_view manifest) {
  if (manifest.substr(0, kByteOrderMark.size()) == kByteOrderMark) manifest.remove_prefix(kByteOrderMark.size());
  return manifest;
}

std::string misplaced_version_line(std::string_view manifest, const VersionLine& line) {
  std::vector<std::string_view> lines = lines_of(manifest);
  // The number must count lines as lines_of splits them; 0 or one past the end gives no message.
  if (line.number == 0 || line.number > lines.size()) return {};
  std::vector<std::size_t> openers = block_scalar_openers(lines);
  std::string_view first = lines[line.number - 1];
  std::string gives = "gives its first version: line with a value, " + named(line.number, first) + ", ";
  // Tested before the indentation, because a version line held in a block is always indented too
  // and would otherwise be reported as a nested key.
  if (std::size_t opener = openers[line.number - 1]) {
    return gives + "inside the block text that " + named(opener, lines[opener - 1]) +
           " begins, so the installer would register " + line.label +
           ": give the release's version: line at the top level, above line " + std::to_string(opener);
  }
  if (indentation(first) == 0) return {};
  for (std::size_t index = 0; index < lines.size(); ++index) {
    if (openers[index] || indentation(lines[index]) != 0 || !begins_with_version_key(lines[index])) continue;
    std::optional<VersionLine> top = version_line_in(lines[index]);
    // A top-level line without a value is skipped and the search goes on; the first one with a
    // value settles the result.
    if (!top) continue;
    // Both lines give the same label, so the installer would register the right version anyway.
    if (top->label == line.label) return {};
    return gives + "indented (a nested key), so the installer would register " + line.label + ", not " + top->label +
           " of the top-level " + named(index + 1, lines[index]) + ": move that line above line " +
           std::to_string(line.number);
  }
  // With no top-level version to compare against, a nested one draws no complaint.
  return {};
}

// Meant for a manifest where no line gives a version. A line that does is left out of the list,
// and if nothing else is found the text still says that no line begins with version:.
std::string passed_over_lines(std::string_view manifest) {
  std::vector<std::string_view> lines = lines_of(manifest);
  std::vector<std::string> found;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    // Trimming makes nested keys and lines inside block texts count as well.
    std::string_view trimmed = skip_blanks(lines[index]);
    while (!trimmed.empty() && is_blank_char(trimmed.back())) trimmed.remove_suffix(1);
    if (begins_with_version_key(trimmed)) {
      if (!version_line_in(lines[index])) found.push_back(named(index + 1, lines[index]) + " gives no value");
    } else if (looks_like_version_key(trimmed)) {
      found.push_back(named(index + 1, lines[index]) +
                      " is not written version: (in lower case, the colon right after the word)");
    }
  }
  if (found.empty()) return "no line begins with version:";
  std::string text = "passed over: ";
  // Seven finds, for example, give five named lines and then "and 2 more such lines".
  for (std::size_t i = 0; i < found.size() && i < kLinesNamed; ++i) text += (i ? "; " : "") + found[i];
  if (found.size() > kLinesNamed) text += "; and " + std::to_string(found.size() - kLinesNamed) + " more such lines";
  return text;
}

}  // namespace ventrel::pack
