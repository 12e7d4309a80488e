#pragma once

// Builds small tar archives and xz streams in memory, header by header, so that tests can make
// exactly the (broken) archive they need on every target.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ventrel::testing {

enum class TarFormat { v7, ustar, gnu };

struct TarHeader {
  std::string name;
  char type = '0';
  std::uint64_t size = 0;
  std::int64_t mtime = 1'600'000'000;
  TarFormat format = TarFormat::ustar;
  std::string prefix;  // ustar only
  std::string link;
};

// One 512-byte header record with a correct (unsigned) checksum.
std::string tar_header(const TarHeader& header);
// Recomputes the checksum of a header record after a test changed its bytes.
void set_tar_checksum(std::string& header, bool signed_sum = false);
// A GNU base-256 number written into a header field.
void set_base256(std::string& header, std::size_t offset, std::size_t length, std::int64_t value);
// The header with its size set from `data`, the data and the padding to a whole record.
std::string tar_entry(TarHeader header, std::string_view data);
std::string tar_file(const std::string& name, std::string_view data, std::int64_t mtime = 1'600'000'000);
// A GNU long-name ('L') or long-link ('K') record.
std::string gnu_long_record(char type, const std::string& value);
// A pax extended ('x') or global ('g') header with the records given.
std::string pax_header(const std::vector<std::pair<std::string, std::string>>& records, char type = 'x');
std::string pax_record(const std::string& key, const std::string& value);
// The two zero records that end an archive.
std::string tar_end();

// One .xz stream (CRC64) of `bytes`.
std::string xz_compress(std::string_view bytes);
// Offset of the stream's stored integrity check of its (only) block.
std::size_t xz_check_offset(std::string_view stream);

}  // namespace ventrel::testing
