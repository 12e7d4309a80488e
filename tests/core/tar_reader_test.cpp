/*
 * Tests TarReader on archives built in memory, both for what it accepts and for how it fails.
 * read_all_entries drives the reader, calling next for an entry and then read_data until the view
 * is empty, and flattens the outcome into ReadEntry values that compare with ==. Each archive in
 * the table of formats is read from a MemorySource and again through TrickleSource, and both must
 * give the same entries. Each archive in the table of broken ones must fail with a given piece of
 * text. One more test leaves data unread between two calls to next.
 */
#include "core/tar_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/tar_builder.h"

namespace ventrel::testing {
namespace {

// Hands out its bytes a few at a time, so that headers and data straddle every refill.
class TrickleSource : public ByteSource {
 public:
  explicit TrickleSource(std::string_view bytes) : bytes_(bytes) {}
  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    // A count of 0 comes only from a zero capacity or from having no bytes left, which is how the
    // end of the source is told.
    std::size_t count = std::min({capacity, bytes_.size(), step_});
    // Steps run 1, 2, ... 7 and then 1 again, 28 bytes a cycle. As 512 is not a multiple of 28,
    // the pieces fall differently in successive records.
    step_ = step_ % 7 + 1;
    std::copy_n(bytes_.data(), count, buffer);
    bytes_.remove_prefix(count);
    return count;
  }

 private:
  // A view, not a copy: the archive string must outlive the source.
  std::string_view bytes_;
  std::size_t step_ = 1;
};

// One entry with its data joined into a single string, so that a whole archive can be compared as
// a vector.
struct ReadEntry {
  std::string path;
  TarEntry::Type type;
  std::uint64_t size;
  std::int64_t mtime;
  std::string data;
  bool operator==(const ReadEntry&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it must stay in
// the namespace of ReadEntry. It leaves the data out, since one case holds 70,000 bytes of binary;
// two entries that differ only in data therefore print alike.
void PrintTo(const ReadEntry& e, std::ostream* os) {
  *os << "{" << e.path << ", type " << static_cast<int>(e.type) << ", " << e.size << " bytes, mtime " << e.mtime
      << "}";
}

// Returns the entries in archive order. An error from next or read_data is returned in place of
// the entries gathered so far.
Result<std::vector<ReadEntry>> read_all_entries(ByteSource& source) {
  TarReader reader(source);
  std::vector<ReadEntry> entries;
  TarEntry entry;
  for (;;) {
    Result<bool> more = reader.next(entry);
    if (!more) return more.error();
    if (!*more) return entries;
    // The same TarEntry is filled again on each round, so its fields are copied out here, before
    // the next call to next.
    ReadEntry read{entry.path, entry.type, entry.size, entry.modified_time, {}};
    for (;;) {
      Result<std::string_view> data = reader.read_data();
      if (!data) return data.error();
      // An empty view marks the end of this entry's data, not of the archive; an entry without
      // data stops here at once.
      if (data->empty()) break;
      read.data.append(*data);
    }
    entries.push_back(read);
  }
}

constexpr auto kFile = TarEntry::Type::file;
constexpr auto kDir = TarEntry::Type::directory;
constexpr auto kOther = TarEntry::Type::other;

// The archive is a std::string because it is full of NULs, and the expected entries are listed in
// archive order.
struct FormatCase {
  const char* what;
  std::string archive;
  std::vector<ReadEntry> expected;
};

std::vector<FormatCase> format_cases() {
  // 13 + 120 + 9 = 142 characters, more than the 100 bytes of a header's name field, so the path
  // has to come from a ustar prefix, a GNU long name record or a pax record.
  std::string long_name = "Release/data/" + std::string(120, 'n') + "/file.bin";
  std::string big(70'000, 'x');
  // The top byte of a wrapping product gives varied bytes, so a lost, repeated or shifted piece
  // shows up in the comparison. The 70,000 bytes fill 136 records and 368 bytes of another, which
  // also exercises the padding.
  std::generate(big.begin(), big.end(), [n = 0u]() mutable { return static_cast<char>((n++ * 2654435761u) >> 24); });

  std::string base256 = tar_header({.name = "b256", .size = 0});
  // The size field is the 12 bytes at offset 124 and the time field the 12 at 136. The time is one
  // day before 1970, to check that a negative number keeps its sign. The checksum covers both
  // fields, so it is set after them.
  set_base256(base256, 124, 12, 5);
  set_base256(base256, 136, 12, -86400);
  set_tar_checksum(base256);
  base256 += "12345" + std::string(507, '\0');

  // Seven NULs, then the digits: padding some writers use where others use blanks.
  std::string nul_padded = tar_header({.name = "nul-padded"});
  // The literal is split because "\0" followed by digits would be read as one longer octal escape.
  // Seven NULs and four digits make 11 bytes, and octal 0016 is 14, the size and the time the case
  // expects.
  std::memcpy(nul_padded.data() + 124, "\0\0\0\0\0\0\0""0016", 11);
  std::memcpy(nul_padded.data() + 136, "\0\0\0\0\0\0\0""0016", 11);
  set_tar_checksum(nul_padded);
  nul_padded += std::string(14, 'n') + std::string(498, '\0');

  // GNU tar's incremental archives (-G) keep each entry's access and change times where ustar
  // keeps its path prefix, behind the old GNU magic.
  std::string gnu_times = tar_header({.name = "d/f", .format = TarFormat::gnu});
  // Two 12-byte fields: 11 digits and a NUL, then 11 digits and the literal's own closing NUL, 24
  // bytes in all. Taken as a ustar prefix, they would turn the path into "15311167114/d/f".
  std::memcpy(gnu_times.data() + 345, "15311167114\0" "15311167114", 24);
  set_tar_checksum(gnu_times);

  // The name needs bytes above 0x7f, as plain ASCII sums the same either way. Each of the four
  // counts 256 less as a signed char, which puts the two sums 1024 apart.
  std::string signed_sum = tar_header({.name = "\xc3\xa9t\xc3\xa9.txt"});
  set_tar_checksum(signed_sum, /*signed_sum=*/true);

  // An expected time of 1600000000 stands where a case sets none. Fractional pax times round down,
  // not towards zero: 1700000000.75 gives 1700000000 and -1.5 gives -2. A pax size wins over the
  // header's, so the entry with 99 in its header has 3 bytes.
  return {
      {"v7 files and a folder marked by its slash",
       tar_entry({.name = "a.txt", .mtime = 12345, .format = TarFormat::v7}, "alpha") +
           tar_entry({.name = "dir/", .format = TarFormat::v7}, "") +
           tar_entry({.name = "dir/big", .mtime = 7, .format = TarFormat::v7}, big) + tar_end(),
       {{"a.txt", kFile, 5, 12345, "alpha"}, {"dir/", kDir, 0, 1600000000, ""}, {"dir/big", kFile, 70000, 7, big}}},
      {"ustar prefix joined to the name",
       tar_entry({.name = "file.bin", .prefix = "Release/data/" + std::string(120, 'n')}, "p") + tar_end(),
       {{long_name, kFile, 1, 1600000000, "p"}}},
      {"GNU long name, long link and base-256 numbers",
       gnu_long_record('L', long_name) + tar_entry({.name = "truncated", .format = TarFormat::gnu}, "g") +
           gnu_long_record('K', std::string(300, 'k')) +
           tar_header({.name = "sym", .type = '2', .format = TarFormat::gnu, .link = "x"}) + base256 + tar_end(),
       {{long_name, kFile, 1, 1600000000, "g"}, {"sym", kOther, 0, 1600000000, ""}, {"b256", kFile, 5, -86400, "12345"}}},
      {"pax path, size and mtime; global headers passed over",
       pax_header({{"comment", "any"}}, 'g') +
           pax_header({{"path", long_name}, {"mtime", "1700000000.75"}, {"size", "3"}, {"uid", "0"}}) +
           tar_header({.name = "short", .size = 99}) + "abc" + std::string(509, '\0') +
           pax_header({{"mtime", "-1.5"}}) + tar_file("neg", "") + tar_end(),
       {{long_name, kFile, 3, 1700000000, "abc"}, {"neg", kFile, 0, -2, ""}}},
      {"non-regular entries keep their data out of the stream of entries",
       tar_entry({.name = "hard", .type = '1', .link = "a"}, "") + tar_entry({.name = "d", .type = '5'}, "") +
           tar_entry({.name = "fifo", .type = '6'}, "") + tar_entry({.name = "dev", .type = '3'}, "") +
           tar_entry({.name = "vendor", .type = 'X'}, "skipped data") + tar_file("after", "z") + tar_end(),
       {{"hard", kOther, 0, 1600000000, ""},
        {"d", kDir, 0, 1600000000, ""},
        {"fifo", kOther, 0, 1600000000, ""},
        {"dev", kOther, 0, 1600000000, ""},
        {"vendor", kOther, 12, 1600000000, "skipped data"},
        {"after", kFile, 1, 1600000000, "z"}}},
      // Sizes of what the entry stands for, not of data in the archive: a folder listing's, the
      // linked file's. Reading them as data swallowed the next header.
      {"entries without data whatever their size field says",
       tar_header({.name = "dirtype-with-size/", .type = '5', .size = 255}) +
           tar_header({.name = "hard", .type = '1', .size = 321, .link = "a"}) +
           tar_header({.name = "sym", .type = '2', .size = 7, .link = "a"}) +
           tar_header({.name = "chr", .type = '3', .size = 512}) + tar_header({.name = "blk", .type = '4', .size = 1}) +
           tar_header({.name = "fifo", .type = '6', .size = 1024}) +
           pax_header({{"size", "600"}}) + tar_header({.name = "pax-dir", .type = '5'}) +
           tar_header({.name = "old-style/", .type = '\0', .size = 1}) +
           tar_entry({.name = "next/", .type = '5'}, "") + tar_file("after", "z") + tar_end(),
       {{"dirtype-with-size/", kDir, 0, 1600000000, ""},
        {"hard", kOther, 0, 1600000000, ""},
        {"sym", kOther, 0, 1600000000, ""},
        {"chr", kOther, 0, 1600000000, ""},
        {"blk", kOther, 0, 1600000000, ""},
        {"fifo", kOther, 0, 1600000000, ""},
        {"pax-dir", kDir, 0, 1600000000, ""},
        {"old-style/", kDir, 0, 1600000000, ""},
        {"next/", kDir, 0, 1600000000, ""},
        {"after", kFile, 1, 1600000000, "z"}}},
      {"numbers padded with NULs", nul_padded + tar_end(), {{"nul-padded", kFile, 14, 14, std::string(14, 'n')}}},
      // Type '7', a contiguous file: a regular file to every system that did not place such files specially.
      {"contiguous files", tar_entry({.name = "c7", .type = '7'}, "seven") + tar_end(), {{"c7", kFile, 5, 1600000000, "seven"}}},
      {"pax records without a value give the header's fields back",
       pax_header({{"size", "9"}, {"mtime", "5"}, {"size", ""}, {"mtime", ""}}) + tar_file("own", "ab", 77) + tar_end(),
       {{"own", kFile, 2, 77, "ab"}}},
      {"old GNU times are no path prefix", gnu_times + tar_end(), {{"d/f", kFile, 0, 1600000000, ""}}},
      {"checksum summed over signed chars", signed_sum + tar_end(),
       {{"\xc3\xa9t\xc3\xa9.txt", kFile, 0, 1600000000, ""}}},
      {"the first zero record ends the archive", tar_file("first", "1") + std::string(512, '\0') + tar_file("never", "2"),
       {{"first", kFile, 1, 1600000000, "1"}}},
      {"data ending on a record boundary ends the archive", tar_file("only", "1"), {{"only", kFile, 1, 1600000000, "1"}}},
  };
}

TEST(TarReader, ReadsEveryHeaderFormat) {
  for (const FormatCase& c : format_cases()) {
    SCOPED_TRACE(c.what);
    MemorySource whole(c.archive);
    Result<std::vector<ReadEntry>> entries = read_all_entries(whole);
    ASSERT_TRUE(entries.ok()) << entries.error().text;
    EXPECT_EQ(*entries, c.expected);
    // The same bytes in pieces of at most 7, so no header arrives in a single read.
    TrickleSource trickle(c.archive);
    Result<std::vector<ReadEntry>> trickled = read_all_entries(trickle);
    ASSERT_TRUE(trickled.ok()) << trickled.error().text;
    EXPECT_EQ(*trickled, c.expected);
  }
}

TEST(TarReader, SkipsUnreadDataOfTheEntryBefore) {
  std::string archive = tar_file("a", std::string(1000, 'a')) + tar_file("b", "b") + tar_end();
  MemorySource source(archive);
  TarReader reader(source);
  TarEntry entry;
  ASSERT_TRUE(*reader.next(entry));
  // The data of "a" was never read, so this call has to pass over its 1000 bytes and the 24 bytes
  // of padding to reach the next header.
  ASSERT_TRUE(*reader.next(entry));
  EXPECT_EQ(entry.path, "b");
  EXPECT_EQ(*reader.read_data(), "b");
  EXPECT_FALSE(*reader.next(entry));
  // Asking again after the end gives the end again, not an error.
  EXPECT_FALSE(*reader.next(entry));
}

TEST(TarReader, BrokenArchivesFailWithTheirReason) {
  std::string bad_sum = tar_file("a", "x");
  // Changed after the checksum was stored, so the sum is off by one.
  bad_sum[0] = 'b';
  std::string negative_size = tar_header({.name = "neg"});
  set_base256(negative_size, 124, 12, -1);
  set_tar_checksum(negative_size);
  std::string bad_octal = tar_header({.name = "oct"});
  bad_octal[124] = '9';
  // The checksum is made to match again, so that the digit 9 in the size field is what fails and
  // not the sum.
  set_tar_checksum(bad_octal);
  // Base-256 sizes past the largest signed 64-bit number: 2^63, and 2^64 + 5, which a reader
  // that let the value wrap would take for 5.
  auto base256_size = [](std::size_t byte, unsigned char value) {
    std::string header = tar_header({.name = "b256"});
    std::memset(header.data() + 124, 0, 12);
    // The top bit of the first byte marks a base-256 number, whose lowest byte is at offset 135. A
    // byte at 128 is thus the eighth from the end, where 0x80 means 2^63, and a 1 at 127 means
    // 2^64.
    header[124] = static_cast<char>(0x80);
    header[byte] = static_cast<char>(value);
    header[135] = static_cast<char>(header[135] | (byte == 127 ? 5 : 0));
    set_tar_checksum(header);
    // Five bytes of data do follow, so a reader that took the size for 5 would read the archive
    // without an error and the case would fail.
    return header + "12345" + std::string(507, '\0') + tar_end();
  };
  std::string huge_name_record = tar_header({.name = "././@LongLink", .type = 'L', .size = 2u << 20});
  // No data follows this header, yet the expected error is the limit and not a cut-off archive:
  // the size has to be refused before the data is read.
  std::string huge_pax = tar_header({.name = "pax", .type = 'x', .size = 0777777777777});

  struct Case {
    const char* what;
    std::string archive;
    std::string error;
  };
  // Cut points are counted from the start of the archive: 1500 bytes hold the 512-byte header and
  // 988 of the 2000 data bytes. The pax record with a bad length claims 99 bytes but has 10.
  std::vector<Case> cases = {
      {"checksum", bad_sum + tar_end(), "bad header checksum at byte 0"},
      {"negative size", negative_size + tar_end(), "bad size field"},
      {"non-octal size", bad_octal + tar_end(), "bad size field"},
      {"base-256 size of 2^63", base256_size(128, 0x80), "bad size field in the header at byte 0"},
      {"base-256 size of 2^64 + 5", base256_size(127, 0x01), "bad size field in the header at byte 0"},
      {"long name over the limit", huge_name_record + tar_end(), "larger than the limit"},
      {"pax header over the limit", huge_pax, "larger than the limit"},
      {"header cut short", tar_file("a", "x").substr(0, 300), "ends inside the header"},
      {"data cut short", tar_file("a", std::string(2000, 'x')).substr(0, 1500), "ends inside the entry a at byte 1500"},
      {"huge size with little data", tar_header({.name = "h", .size = 0777777777777}) + tar_end(),
       "ends inside the entry h"},
      {"long name without its entry", gnu_long_record('L', "name"), "ends inside the header"},
      {"pax record with a bad length", tar_entry({.name = "p", .type = 'x'}, "99 path=x\n") + tar_end(),
       "bad length"},
      {"pax size that is not a number", pax_header({{"size", "12a"}}) + tar_file("a", "") + tar_end(),
       "a pax size record is not a number"},
      {"pax mtime that is not a time", pax_header({{"mtime", "1.2.3"}}) + tar_file("a", "") + tar_end(),
       "a pax mtime record is not a time"},
      {"sparse entry", tar_entry({.name = "s", .type = 'S', .format = TarFormat::gnu}, "") + tar_end(),
       "sparse files are not supported"},
      {"pax path holding a NUL", pax_header({{"path", std::string("a\0b", 3)}}) + tar_file("a", "") + tar_end(),
       "a pax path record holds a NUL character"},
      {"pax linkpath holding a NUL",
       pax_header({{"linkpath", std::string("/etc\0x", 7)}}) + tar_entry({.name = "l", .type = '2'}, "") + tar_end(),
       "a pax linkpath record holds a NUL character"},
      {"pax sparse entry", pax_header({{"GNU.sparse.major", "1"}}) + tar_file("a", "") + tar_end(),
       "sparse files are not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySource source(c.archive);
    Result<std::vector<ReadEntry>> entries = read_all_entries(source);
    // Stops the whole test on an archive that reads without error, because the lines below need
    // the error's text.
    ASSERT_FALSE(entries.ok());
    EXPECT_NE(entries.error().text.find(c.error), std::string::npos) << entries.error().text;
    // rfind from position 0 can match only at the very start, so each message must begin with this
    // prefix.
    EXPECT_EQ(entries.error().text.rfind("tar archive: ", 0), 0u) << entries.error().text;
  }
}

}  // namespace
}  // namespace ventrel::testing
