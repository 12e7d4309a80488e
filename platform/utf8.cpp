/*
 * Decodes, checks and rewrites UTF-8. The loops step through their text with decode, which moves
 * the position on by at least one byte even where the bytes are invalid, so they end on any input.
 * Each caller chooses what an invalid sequence becomes: a failure, U+FFFD, escaped bytes, or text
 * that trimming keeps.
 */
#include "platform/utf8.h"

#include <cstdio>

namespace ventrel::utf8 {

// `pos` must lie inside `s`, as the first byte is read unchecked.
std::int32_t decode(std::string_view s, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int length;
  std::uint32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, and 0xF5 upwards only values past
  // U+10FFFF; like a stray continuation byte, they fail below as one byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0F;
    // A smaller second byte would be an overlong form; 0xF0 is narrowed likewise, and 0xF4 is
    // capped so that nothing exceeds U+10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return -1;
  }
  std::size_t i = pos + 1;
  for (int k = 1; k < length; ++k, ++i) {
    if (i >= s.size()) {
      pos = i;
      return -1;
    }
    unsigned char b = byte(i);
    unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) {
      // The offending byte is not consumed, as it may begin the next character: E2 82 41 answers
      // -1 for two bytes, and the next call reads 'A'.
      pos = i;
      return -1;
    }
    // E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  pos = i;
  return static_cast<std::int32_t>(cp);
}

bool is_valid(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    if (decode(bytes, pos) < 0) return false;
  }
  return true;
}

// `cp` is not checked: a surrogate or a value above 0x10FFFF would be written as invalid UTF-8.
void append(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u16string to_utf16(std::string_view bytes) {
  std::u16string out;
  // Enough for any input: no sequence yields more code units than it has bytes.
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::int32_t decoded = decode(bytes, pos);
    std::uint32_t cp = decoded < 0 ? 0xFFFD : static_cast<std::uint32_t>(decoded);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper bits give 0xD83D and lower ten 0xDE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string sanitize(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t start = pos;
    if (decode(bytes, pos) < 0) {
      append(out, 0xFFFD);
    } else {
      out.append(bytes.substr(start, pos - start));
    }
  }
  return out;
}

std::string debug_quoted(std::string_view bytes) {
  std::string out = "\"";
  char buffer[16];
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t start = pos;
    std::int32_t cp = decode(bytes, pos);
    if (cp < 0) {
      for (std::size_t i = start; i < pos; ++i) {
        // Without the cast a negative char would be sign-extended and print as FFFFFFxx.
        std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned char>(bytes[i]));
        out += buffer;
      }
    } else if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || cp == 0x7F) {
      std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(cp));
      out += buffer;
    } else {
      out.append(bytes.substr(start, pos - start));
    }
  }
  return out + "\"";
}

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  // Forward: drop leading white space.
  std::size_t begin = 0;
  while (begin < text.size()) {
    // Decoding moves a copy, so `begin` stays before the first character to keep.
    std::size_t next = begin;
    std::int32_t cp = decode(text, next);
    if (cp < 0 || !is_white_space(static_cast<std::uint32_t>(cp))) break;
    begin = next;
  }
  // Backward: find the end of the last code point that is not white space.
  std::size_t end = begin;
  // Runs forward, as decode cannot step back: for "  a b " `end` moves to 3, then 5, and "a b"
  // remains. Text of white space alone gives an empty view.
  for (std::size_t pos = begin; pos < text.size();) {
    std::int32_t cp = decode(text, pos);
    if (cp < 0 || !is_white_space(static_cast<std::uint32_t>(cp))) end = pos;
  }
  return text.substr(begin, end - begin);
}

}  // namespace ventrel::utf8
