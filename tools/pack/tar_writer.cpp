#include "tar_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace ventrel::pack {
namespace {

constexpr std::size_t kNameSize = 100;
const std::string kZeros(2 * kRecordSize, '\0');

// Octal text of `width - 1` digits and a NUL, as tar has always written numbers. A value too large
// for it is written in GNU's base-256 form (high bit of the first byte set), which GNU tar, bsdtar
// and the installer's reader all accept.
void put_number(char* field, std::size_t width, std::uint64_t value) {
  std::uint64_t octal_limit = std::uint64_t{1} << (3 * (width - 1));
  if (value < octal_limit) {
    field[width - 1] = '\0';
    for (std::size_t i = width - 1; i-- > 0; value >>= 3) field[i] = static_cast<char>('0' + (value & 7));
    return;
  }
  for (std::size_t i = width; i-- > 1; value >>= 8) field[i] = static_cast<char>(value & 0xff);
  field[0] = static_cast<char>(0x80);
}

}  // namespace

std::string v7_header(std::string_view name, std::uint64_t size, std::int64_t mtime, char type) {
  std::string header(kRecordSize, '\0');
  char* h = header.data();
  std::memcpy(h, name.data(), std::min(name.size(), kNameSize));  // name: 0..99
  put_number(h + 100, 8, type == '5' ? 0755 : 0644);               // mode
  put_number(h + 108, 8, 0);                                       // uid
  put_number(h + 116, 8, 0);                                       // gid
  put_number(h + 124, 12, size);                                   // size
  put_number(h + 136, 12, static_cast<std::uint64_t>(std::max<std::int64_t>(mtime, 0)));
  h[156] = type;                                                   // link name and magic stay empty
  // The checksum is taken with its own field counted as blanks, and written as six octal digits,
  // a NUL and a blank.
  std::memset(h + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  put_number(h + 148, 7, sum);
  h[155] = ' ';
  return header;
}

std::string header_records(const TarEntry& entry) {
  if (entry.path.empty()) throw std::invalid_argument("tar entry with an empty path");
  if (entry.path.find('\0') != std::string::npos) throw std::invalid_argument("tar entry path holds a NUL byte");
  // Readers take a name ending in '/' for a folder whatever its type says.
  if (entry.folder != (entry.path.back() == '/')) {
    throw std::invalid_argument("tar entry " + entry.path + ": only a folder's path ends with '/'");
  }
  std::string records;
  if (entry.path.size() > kNameSize) {
    // GNU tar's form: the name's bytes with a terminating NUL as the data of an 'L' entry.
    std::uint64_t length = entry.path.size() + 1;
    records += v7_header("././@LongLink", length, 0, 'L');
    records += entry.path;
    records.push_back('\0');
    records += record_padding(length);
  }
  records += v7_header(entry.path, entry.folder ? 0 : entry.size, entry.mtime, entry.folder ? '5' : '0');
  return records;
}

std::string_view record_padding(std::uint64_t size) {
  std::size_t rest = static_cast<std::size_t>(size % kRecordSize);
  return std::string_view(kZeros).substr(0, rest == 0 ? 0 : kRecordSize - rest);
}

std::string_view end_of_archive() { return kZeros; }

}  // namespace ventrel::pack
