/*
 * Lays out tar records as byte strings: tar_header fills the fixed fields of a block and seals it
 * with its checksum, and tar_entry adds the data. The helpers for plain files, long names and pax
 * headers all go through tar_entry, so a test can join their results and finish with tar_end. The
 * xz part compresses such bytes and finds the stored check, so that a test can aim at it. Failures
 * in liblzma are thrown as exceptions.
 */
#include "tests/support/tar_builder.h"

#include <lzma.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace ventrel::testing {

namespace {

// Replaces exactly as many bytes as it writes, so the header keeps its length. Longer text is cut
// to the field; shorter text leaves the rest of the field as it was, which is NUL in a new header.
void put(std::string& header, std::size_t offset, std::size_t length, std::string_view text) {
  header.replace(offset, std::min(length, text.size()), text.substr(0, length));
}

// Writes length - 1 digits with leading zeros and leaves the last byte NUL: 0644 in 8 bytes
// becomes "0000644". The value must fit, as put cuts surplus digits off the end.
void put_octal(std::string& header, std::size_t offset, std::size_t length, std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(length - 1), static_cast<unsigned long long>(value));
  put(header, offset, length, text);
}

}  // namespace

std::string tar_header(const TarHeader& h) {
  std::string header(512, '\0');
  put(header, 0, 100, h.name);
  put_octal(header, 100, 8, 0644);
  put_octal(header, 108, 8, 1000);
  put_octal(header, 116, 8, 1000);
  put_octal(header, 124, 12, h.size);
  if (h.mtime >= 0) {
    put_octal(header, 136, 12, static_cast<std::uint64_t>(h.mtime));
  } else {
    set_base256(header, 136, 12, h.mtime);
  }
  header[156] = h.type;
  put(header, 157, 100, h.link);
  if (h.format == TarFormat::ustar) {
    // The length is given because a view made from the bare literal would end before the NUL.
    put(header, 257, 6, std::string_view("ustar\0", 6));
    put(header, 263, 2, "00");
    put(header, 345, 155, h.prefix);
  } else if (h.format == TarFormat::gnu) {
    put(header, 257, 8, std::string_view("ustar  \0", 8));
  }
  // Has to be last, as the sum covers every field written above.
  set_tar_checksum(header);
  return header;
}

void set_tar_checksum(std::string& header, bool signed_sum) {
  // The checksum field itself counts as eight blanks in the sum, so it is blanked before adding
  // up.
  header.replace(148, 8, 8, ' ');
  std::int64_t sum = 0;
  // The two sums differ only for bytes from 0x80 up: 0xE9 adds 233 unsigned but -23 signed.
  for (char c : header) sum += signed_sum ? static_cast<signed char>(c) : static_cast<unsigned char>(c);
  char text[24];
  if (sum < 0) throw std::runtime_error("a negative checksum has no octal form");
  std::snprintf(text, sizeof text, "%06llo", static_cast<unsigned long long>(sum));
  // Six digits and a NUL; the eighth byte keeps its blank. Six are enough, since 512 * 255 is
  // 377000 in octal.
  header.replace(148, 7, std::string(text, 6) + '\0');
}

void set_base256(std::string& header, std::size_t offset, std::size_t length, std::int64_t value) {
  auto bits = static_cast<std::uint64_t>(value);
  for (std::size_t i = length; i-- > 1;) {
    header[offset + i] = static_cast<char>(bits & 0xFF);
    // Shifting brings in zeros, so a negative value gets its top byte refilled with ones; this
    // extends the sign through fields wider than eight bytes. In 12 bytes, -1 becomes twelve 0xFF.
    bits = value < 0 ? (bits >> 8) | 0xFF00000000000000ULL : bits >> 8;
  }
  header[offset] = static_cast<char>(value < 0 ? 0xFF : 0x80);
}

std::string tar_entry(TarHeader header, std::string_view data) {
  header.size = data.size();
  std::string out = tar_header(header);
  out.append(data);
  // The outer remainder avoids a whole extra record: 513 bytes get 511 of padding, 512 bytes and
  // empty data get none.
  out.append((512 - data.size() % 512) % 512, '\0');
  return out;
}

std::string tar_file(const std::string& name, std::string_view data, std::int64_t mtime) {
  return tar_entry({.name = name, .mtime = mtime}, data);
}

std::string gnu_long_record(char type, const std::string& value) {
  return tar_entry({.name = "././@LongLink", .type = type, .mtime = 0, .format = TarFormat::gnu},
                   value + std::string(1, '\0'));
}

std::string pax_record(const std::string& key, const std::string& value) {
  std::string body = " " + key + "=" + value + "\n";
  // The length counts its own digits, so it is searched for upwards. A body of 8 bytes gives 9 at
  // once; one of 9 bytes starts at 10, needs two digits and settles at 11.
  std::size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

std::string pax_header(const std::vector<std::pair<std::string, std::string>>& records, char type) {
  std::string data;
  for (const auto& [key, value] : records) data += pax_record(key, value);
  return tar_entry({.name = "PaxHeaders/x", .type = type}, data);
}

std::string tar_end() { return std::string(1024, '\0'); }

std::string xz_compress(std::string_view bytes) {
  // The bound is liblzma's worst case for a single call; the surplus is cut off once the used size
  // is known.
  std::string out(lzma_stream_buffer_bound(bytes.size()), '\0');
  std::size_t used = 0;
  lzma_ret code = lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                          bytes.size(), reinterpret_cast<std::uint8_t*>(out.data()), &used, out.size());
  if (code != LZMA_OK) throw std::runtime_error("xz encoding failed");
  out.resize(used);
  return out;
}

// Works back from the end, so the stream must be whole, with nothing after its footer. With 100
// bytes, an index of 8 and a CRC64 of 8, the index starts at 100 - 12 - 8 = 80 and the check at
// 72.
std::size_t xz_check_offset(std::string_view stream) {
  lzma_stream_flags footer;
  const auto* end = reinterpret_cast<const std::uint8_t*>(stream.data() + stream.size() - LZMA_STREAM_HEADER_SIZE);
  if (lzma_stream_footer_decode(&footer, end) != LZMA_OK) throw std::runtime_error("bad xz footer");
  // The index follows the block, whose last bytes are its check.
  std::size_t index_start = stream.size() - LZMA_STREAM_HEADER_SIZE - footer.backward_size;
  return index_start - lzma_check_size(footer.check);
}

}  // namespace ventrel::testing
