#include "core/tar_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "platform/utf8.h"

namespace ventrel {

namespace {

constexpr std::size_t kRecordSize = 512;
// File data goes to disk in writes of this size. Larger buffers measured slower: the decoded
// bytes fall out of the CPU cache before they are written.
constexpr std::size_t kBufferSize = 1 << 16;
constexpr std::uint64_t kMaxValue = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

struct Field {
  std::size_t offset;
  std::size_t length;
};
constexpr Field kName{0, 100};
constexpr Field kSize{124, 12};
constexpr Field kModifiedTime{136, 12};
constexpr Field kChecksum{148, 8};
constexpr std::size_t kTypeFlag = 156;
constexpr Field kMagic{257, 6};
constexpr Field kPrefix{345, 155};

std::string_view field(const unsigned char* header, Field f) {
  return std::string_view(reinterpret_cast<const char*>(header) + f.offset, f.length);
}

// A text field: its bytes up to the first NUL.
std::string_view text_field(const unsigned char* header, Field f) {
  std::string_view text = field(header, f);
  return text.substr(0, text.find('\0'));
}

// Octal text (leading blanks or NULs, ended by a blank or NUL) or GNU base-256 (first bit set; the next
// bit is the sign of a two's complement number).
std::optional<std::int64_t> parse_number(std::string_view text) {
  if (text.empty()) return 0;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (byte(0) & 0x80) {
    bool negative = (byte(0) & 0x40) != 0;
    std::uint64_t magnitude = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      unsigned bits = negative ? static_cast<unsigned char>(~byte(i)) : byte(i);
      if (i == 0) bits &= 0x3F;
      if (magnitude > (kMaxValue >> 8)) return std::nullopt;
      magnitude = (magnitude << 8) | bits;
    }
    if (magnitude > kMaxValue) return std::nullopt;
    // Two's complement: the complemented bits hold -value - 1.
    return negative ? -static_cast<std::int64_t>(magnitude) - 1 : static_cast<std::int64_t>(magnitude);
  }
  std::size_t i = 0;
  // Some writers pad with NULs where others pad with blanks.
  while (i < text.size() && (text[i] == ' ' || text[i] == '\0')) ++i;
  std::uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '7'; ++i) {
    if (value > (kMaxValue >> 3)) return std::nullopt;
    value = value * 8 + static_cast<unsigned>(text[i] - '0');
  }
  for (; i < text.size(); ++i) {
    if (text[i] != ' ' && text[i] != '\0') return std::nullopt;
  }
  return static_cast<std::int64_t>(value);
}

bool is_zero_record(const unsigned char* header) {
  return std::all_of(header, header + kRecordSize, [](unsigned char b) { return b == 0; });
}

// Writers disagree on whether the header bytes are summed as signed or unsigned chars; both are
// accepted, as other readers do.
bool checksum_matches(const unsigned char* header) {
  std::optional<std::int64_t> stored = parse_number(field(header, kChecksum));
  if (!stored) return false;
  std::int64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < kRecordSize; ++i) {
    bool in_checksum = i >= kChecksum.offset && i < kChecksum.offset + kChecksum.length;
    unsigned char b = in_checksum ? ' ' : header[i];
    unsigned_sum += b;
    signed_sum += static_cast<signed char>(b);
  }
  return *stored == unsigned_sum || *stored == signed_sum;
}

std::uint64_t padding_of(std::uint64_t size) { return (kRecordSize - size % kRecordSize) % kRecordSize; }

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value > (kMaxValue - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// pax times may carry a sign and a fraction of a second; the whole seconds are kept, rounded
// down so that -1.5 is the second before -1.
std::optional<std::int64_t> parse_pax_time(std::string_view text) {
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  std::string_view fraction;
  if (std::size_t dot = text.find('.'); dot != std::string_view::npos) {
    fraction = text.substr(dot + 1);
    text = text.substr(0, dot);
  }
  std::optional<std::uint64_t> seconds = parse_decimal(text);
  if (!seconds) return std::nullopt;
  bool has_fraction = false;
  for (char c : fraction) {
    if (c < '0' || c > '9') return std::nullopt;
    has_fraction |= c != '0';
  }
  auto value = static_cast<std::int64_t>(*seconds);
  return negative ? -value - (has_fraction ? 1 : 0) : value;
}

struct PaxOverrides {
  std::optional<std::string> path;
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> modified_time;
};

// A pax record standing in for a header field: an empty value takes the field back to the
// header's own; any other must read as the field's kind. False when it does not.
template <typename T, typename Parse>
bool override_field(std::optional<T>& field, std::string_view value, Parse parse) {
  if (value.empty()) {
    field.reset();
    return true;
  }
  field = parse(value);
  return field.has_value();
}

std::optional<std::string> any_text(std::string_view value) { return std::string(value); }

// Records of the form "<length> <key>=<value>\n", the length counting the whole record.
std::optional<std::string> parse_pax(std::string_view data, PaxOverrides& out) {
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t space = data.find(' ', pos);
    if (space == std::string_view::npos) return "a pax record has no length";
    std::optional<std::uint64_t> length = parse_decimal(data.substr(pos, space - pos));
    if (!length || *length <= space - pos + 1 || *length > data.size() - pos) return "a pax record has a bad length";
    std::string_view record = data.substr(space + 1, pos + *length - space - 1);
    if (record.back() != '\n') return "a pax record does not end with a line feed";
    record.remove_suffix(1);
    std::size_t equals = record.find('=');
    if (equals == std::string_view::npos) return "a pax record has no '='";
    std::string_view key = record.substr(0, equals);
    std::string_view value = record.substr(equals + 1);
    // A NUL would cut the name short wherever it is used: the archive is refused, not guessed at.
    if ((key == "path" || key == "linkpath") && value.find('\0') != std::string_view::npos) {
      return "a pax " + std::string(key) + " record holds a NUL character";
    }
    if (key == "path") {
      override_field(out.path, value, any_text);
    } else if (key == "size") {
      if (!override_field(out.size, value, parse_decimal)) return "a pax size record is not a number";
    } else if (key == "mtime") {
      if (!override_field(out.modified_time, value, parse_pax_time)) return "a pax mtime record is not a time";
    } else if (key.substr(0, 11) == "GNU.sparse.") {
      return "sparse files are not supported";
    }
    pos += *length;
  }
  return std::nullopt;
}

// Entry paths are raw bytes; the text that carries them must still be UTF-8.
Error tar_error(const std::string& what) { return Error{"tar archive: " + utf8::sanitize(what)}; }

}  // namespace

TarReader::TarReader(ByteSource& source) : source_(source), buffer_(new char[kBufferSize]) {}

Result<bool> TarReader::refill() {
  Result<std::size_t> count = source_.read(buffer_.get() + end_, kBufferSize - end_);
  if (!count) return count.error();
  end_ += *count;
  return *count > 0;
}

// Up to `count` bytes (fewer only where the data ends), consumed.
Result<std::string_view> TarReader::take(std::size_t count) {
  if (end_ - begin_ < count) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    while (end_ < count) {
      Result<bool> more = refill();
      if (!more) return more.error();
      if (!*more) break;
    }
  }
  std::size_t taken = std::min(count, end_ - begin_);
  std::string_view bytes(buffer_.get() + begin_, taken);
  begin_ += taken;
  offset_ += taken;
  return bytes;
}

// Passes over `count` bytes; an error when the data ends first.
Status TarReader::skip(std::uint64_t count) {
  while (count > 0) {
    if (begin_ == end_) {
      begin_ = end_ = 0;
      Result<bool> more = refill();
      if (!more) return inside_entry(more.error());
      if (!*more) return data_ended();
    }
    std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count, end_ - begin_));
    begin_ += step;
    offset_ += step;
    count -= step;
  }
  return {};
}

// Where the data of an entry goes wrong, the entry is named with the position: a damaged stream
// is reported as the entry it damaged.
Error TarReader::inside_entry(const Error& error) const {
  return Error{error.text + " (inside the entry " + utf8::sanitize(current_path_) + ", at byte " +
               std::to_string(offset_) + " of the archive)"};
}

Error TarReader::data_ended() const {
  return tar_error("the data ends inside the entry " + current_path_ + " at byte " + std::to_string(offset_));
}

Status TarReader::finish_entry() {
  std::uint64_t rest = data_left_ + padding_left_;
  data_left_ = padding_left_ = 0;
  return skip(rest);
}

Status TarReader::read_metadata(std::uint64_t size, std::string& out, const char* what) {
  if (size > kMaxMetadataSize) {
    return tar_error(std::string(what) + " of " + std::to_string(size) + " bytes at byte " + std::to_string(offset_) +
                     " is larger than the limit of " + std::to_string(kMaxMetadataSize) + " bytes");
  }
  out.clear();
  current_path_ = what;
  std::uint64_t total = size + padding_of(size);
  while (out.size() < total) {
    Result<std::string_view> bytes = take(static_cast<std::size_t>(std::min<std::uint64_t>(total - out.size(), kRecordSize)));
    if (!bytes) return bytes.error();
    if (bytes->empty()) return tar_error(std::string("the data ends inside a ") + what);
    out.append(*bytes);
  }
  out.resize(static_cast<std::size_t>(size));
  return {};
}

// One header record, checked, with the fields every record type uses parsed.
struct TarHeaderRecord {
  unsigned char bytes[kRecordSize];
  std::uint64_t offset = 0;  // where in the archive it starts
  char type = '0';
  std::uint64_t size = 0;
  std::int64_t modified_time = 0;

  std::string at() const { return " at byte " + std::to_string(offset); }
};

namespace {

// The entry a file, folder or other header describes, after the long-name and pax records that
// came before it.
void build_entry(const TarHeaderRecord& header, const std::optional<std::string>& long_name,
                 const PaxOverrides& pax, TarEntry& entry) {
  const char type = header.type;
  if (pax.path) {
    entry.path = *pax.path;
  } else if (long_name) {
    entry.path = *long_name;
  } else {
    entry.path = std::string(text_field(header.bytes, kName));
    // POSIX ustar keeps the leading part of a long path in the prefix field; GNU headers have
    // other data there and a different magic.
    std::string_view prefix = text_field(header.bytes, kPrefix);
    if (field(header.bytes, kMagic) == std::string_view("ustar\0", 6) && !prefix.empty()) {
      entry.path = std::string(prefix) + "/" + entry.path;
    }
  }
  entry.type_flag = type;
  entry.size = pax.size.value_or(header.size);
  entry.modified_time = pax.modified_time.value_or(header.modified_time);
  bool regular = type == '0' || type == '\0' || type == '7';
  if (regular && !entry.path.empty() && entry.path.back() == '/') {
    // Old archives mark folders only by the trailing slash.
    entry.type = TarEntry::Type::directory;
  } else if (regular) {
    entry.type = TarEntry::Type::file;
  } else if (type == '5') {
    entry.type = TarEntry::Type::directory;
  } else {
    entry.type = TarEntry::Type::other;
  }
  // Links, devices, fifos and folders (old-style ones marked by their slash too) have no data in
  // the archive, whatever their size field says: some writers put the size of the file linked
  // to, or of a folder listing, there.
  if ((type >= '1' && type <= '6') || entry.type == TarEntry::Type::directory) entry.size = 0;
}

}  // namespace

Result<bool> TarReader::read_header(TarHeaderRecord& header, bool pending) {
  header.offset = offset_;
  Result<std::string_view> record = take(kRecordSize);
  if (!record) return record.error();
  if (record->empty() && !pending) {
    // Some writers leave out the closing zero records; the data ending on a record boundary
    // ends the archive just the same.
    return false;
  }
  if (record->size() < kRecordSize) {
    return tar_error("the data ends inside the header at byte " + std::to_string(header.offset));
  }
  std::memcpy(header.bytes, record->data(), kRecordSize);
  if (is_zero_record(header.bytes)) return false;
  if (!checksum_matches(header.bytes)) return tar_error("bad header checksum" + header.at());

  header.type = static_cast<char>(header.bytes[kTypeFlag]);
  std::optional<std::int64_t> size = parse_number(field(header.bytes, kSize));
  if (!size || *size < 0) return tar_error("bad size field in the header" + header.at());
  std::optional<std::int64_t> time = parse_number(field(header.bytes, kModifiedTime));
  if (!time) return tar_error("bad mtime field in the header" + header.at());
  header.size = static_cast<std::uint64_t>(*size);
  header.modified_time = *time;
  return true;
}

Result<bool> TarReader::next(TarEntry& entry) {
  if (ended_) return false;
  if (Status done = finish_entry(); !done) return done.error();

  std::optional<std::string> long_name;
  PaxOverrides pax;
  bool pending = false;
  std::string metadata;
  for (;;) {
    TarHeaderRecord header;
    Result<bool> more = read_header(header, pending);
    if (!more) return more.error();
    if (!*more) {
      ended_ = true;
      return false;
    }
    const char type = header.type;
    if (type == 'L' || type == 'x') {
      if (Status read = read_metadata(header.size, metadata, type == 'L' ? "GNU long name record" : "pax header");
          !read) {
        return read.error();
      }
      if (type == 'L') {
        long_name = metadata.substr(0, metadata.find('\0'));
      } else if (std::optional<std::string> bad = parse_pax(metadata, pax)) {
        return tar_error(*bad + " (pax header" + header.at() + ")");
      }
      pending = true;
      continue;
    }
    if (type == 'K' || type == 'g') {
      // A link target nobody uses, or global pax defaults that carry nothing this reader
      // applies: passed over without holding them.
      current_path_ = type == 'K' ? "GNU long link record" : "pax global header";
      if (Status skipped = skip(header.size + padding_of(header.size)); !skipped) return skipped.error();
      pending = true;
      continue;
    }
    if (type == 'S') return tar_error("sparse files are not supported" + header.at());

    build_entry(header, long_name, pax, entry);
    current_path_ = entry.path;
    data_left_ = entry.size;
    padding_left_ = padding_of(entry.size);
    return true;
  }
}

Result<std::string_view> TarReader::read_data() {
  if (data_left_ == 0) return std::string_view();
  if (begin_ == end_) {
    begin_ = end_ = 0;
    Result<bool> more = refill();
    if (!more) return inside_entry(more.error());
    if (!*more) return data_ended();
  }
  std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(data_left_, end_ - begin_));
  std::string_view bytes(buffer_.get() + begin_, count);
  begin_ += count;
  offset_ += count;
  data_left_ -= count;
  return bytes;
}

Status TarReader::drain() {
  begin_ = end_ = 0;
  for (;;) {
    Result<std::size_t> count = source_.read(buffer_.get(), kBufferSize);
    // Every entry was whole: what is wrong lies beyond them.
    if (!count) {
      return Error{count.error().text + " (found after the end of the tar archive at byte " + std::to_string(offset_) +
                   ")"};
    }
    if (*count == 0) return {};
  }
}

}  // namespace ventrel
