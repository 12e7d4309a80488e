#pragma once

// A streaming tar reader: it pulls bytes from a ByteSource as it goes and never holds more than
// its working buffer, so an archive of any size is read in bounded memory.
//
// Understands v7, ustar (name prefix), GNU (long name and long link records, base-256 numbers)
// and pax (path, size and mtime records; global headers are read past) headers. Every header's
// checksum is verified. The first all-zero record ends the archive.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/byte_source.h"
#include "platform/result.h"

namespace ventrel {

// One header record as read: checked, with its type and numeric fields parsed (tar_reader.cpp).
struct TarHeaderRecord;

struct TarEntry {
  enum class Type { file, directory, other };

  // The stored path, bytes as they are (after any long-name or pax record).
  std::string path;
  Type type = Type::other;
  char type_flag = '0';
  std::uint64_t size = 0;
  // Seconds since 1970-01-01 UTC.
  std::int64_t modified_time = 0;
};

class TarReader {
 public:
  // Long-name and pax records are held whole; larger ones are refused.
  static constexpr std::size_t kMaxMetadataSize = 1 << 20;

  explicit TarReader(ByteSource& source);

  // Moves to the next entry, passing over what is left of the current one's data. Answers false
  // at the end of the archive.
  Result<bool> next(TarEntry& entry);

  // The next piece of the current entry's data: a view into the reader's buffer, valid until the
  // next call. Empty once the entry's data is all read.
  Result<std::string_view> read_data();

  // Reads the source to its end without looking at the bytes, so that a source which checks its
  // data as it goes (a compressed stream's integrity check, index and footer) gets to check all
  // of it. Its error says that it lies after the end of the archive.
  Status drain();

 private:
  // The next header record; false at the end of the archive. `pending`: records that belong to
  // the next entry (long names, pax headers) have been read, so the data may not end here.
  Result<bool> read_header(TarHeaderRecord& header, bool pending);
  Result<std::string_view> take(std::size_t count);
  Status skip(std::uint64_t count);
  Result<bool> refill();
  Status read_metadata(std::uint64_t size, std::string& out, const char* what);
  Status finish_entry();
  Error inside_entry(const Error& error) const;
  Error data_ended() const;

  ByteSource& source_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  // Bytes of the archive consumed so far, for error texts.
  std::uint64_t offset_ = 0;
  // Data bytes of the current entry not yet read, and the padding after them.
  std::uint64_t data_left_ = 0;
  std::uint64_t padding_left_ = 0;
  std::string current_path_;
  bool ended_ = false;
};

}  // namespace ventrel
