#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ventrel::utf8 {

bool is_valid(std::string_view bytes);

// Every invalid sequence replaced by U+FFFD, one replacement per maximal invalid subpart.
std::string sanitize(std::string_view bytes);

// The bytes in double quotes, with quotes, backslashes, control characters and invalid bytes
// escaped (\", \\, \n, \u{1f}, \xFF), so that a text that is not valid UTF-8 can be shown.
std::string debug_quoted(std::string_view bytes);

// Decodes one code point at `pos`; on success advances `pos` and answers the code point, on an
// invalid sequence answers -1 and advances `pos` past the maximal invalid subpart.
std::int32_t decode(std::string_view bytes, std::size_t& pos);

void append(std::string& out, std::uint32_t code_point);

// UTF-16 code units of a UTF-8 text, each invalid sequence as U+FFFD.
std::u16string to_utf16(std::string_view bytes);

// Unicode White_Space.
bool is_white_space(std::uint32_t code_point);

// `text` without White_Space at either end (text must be valid UTF-8).
std::string_view trim_white_space(std::string_view text);

}  // namespace ventrel::utf8
