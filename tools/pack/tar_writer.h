#pragma once

// Writes the payload's tar form: one pre-POSIX (v7) header per folder and regular file, the file's
// bytes padded to 512-byte records, two zero records at the end. Names longer than the 100-byte name
// field go first into a GNU long-name record, which GNU tar, bsdtar and the installer restore.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ventrel::pack {

inline constexpr std::size_t kRecordSize = 512;

// Where the tar bytes go (the xz encoder). Throws on failure.
using ByteSink = std::function<void(std::string_view)>;

struct TarEntry {
  std::string path;        // in the archive, '/'-separated; a folder's ends with '/'
  std::uint64_t size = 0;  // 0 for a folder
  std::int64_t mtime = 0;  // seconds since 1970; earlier times are written as 0
  bool folder = false;
};

// One 512-byte header record of a regular file (type '0') or a folder (type '5'): neutral mode
// (0644, a folder 0755), uid and gid 0, empty magic. `name` is cut to the field's 100 bytes; see
// header_records for long names.
std::string v7_header(std::string_view name, std::uint64_t size, std::int64_t mtime,
                      char type = '0');

// The header records of an entry: its v7 header, preceded for a long name by the GNU
// `././@LongLink` record and the name's data records. A folder's path must end with '/', a
// file's must not.
std::string header_records(const TarEntry& entry);

// The zero bytes that fill the last record of `size` bytes of data.
std::string_view record_padding(std::uint64_t size);

// The end of the archive: two zero records.
std::string_view end_of_archive();

}  // namespace ventrel::pack
