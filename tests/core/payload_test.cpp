#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/file_closer.h"
#include "core/payload.h"
#include "tests/support/tar_builder.h"
#include "tests/support/test_platform.h"

#ifdef _WIN32
#include <sys/stat.h>

#include "platform/win32/wide.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ventrel::testing {
namespace {

std::int64_t modified_time(const std::string& path) {
#ifdef _WIN32
  struct _stat64 info {};
  if (_wstat64(to_wide(path).c_str(), &info) != 0) return -1;
#else
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -1;
#endif
  return static_cast<std::int64_t>(info.st_mtime);
}

// The file at `relative` ('/' between names) beneath `folder`, read one folder at a time where a
// whole path would be past the system's limit.
std::string read_beneath(const std::string& folder, const std::string& relative) {
#ifdef _WIN32
  std::string path = folder;
  for (char c : "\\" + relative) path += c == '/' ? '\\' : c;
  return read_all(path);
#else
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  std::size_t at = 0;
  for (std::size_t slash; fd >= 0 && (slash = relative.find('/', at)) != std::string::npos; at = slash + 1) {
    int inner = ::openat(fd, relative.substr(at, slash - at).c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = inner;
  }
  if (fd < 0) return "(missing)";
  int file = ::openat(fd, relative.substr(at).c_str(), O_RDONLY);
  ::close(fd);
  if (file < 0) return "(missing)";
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = ::read(file, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
  ::close(file);
  return bytes;
#endif
}

class Unpack : public ::testing::Test {
 protected:
  Status unpack_tar(const std::string& tar) { return unpack_xz_tar(platform, xz_compress(tar), dest); }
  std::string in_dest(const std::string& relative) {
    std::string path = dest;
    for (char c : relative) path += c == '/' ? platform.separator() : c;
    return path.insert(dest.size(), 1, platform.separator());
  }
  void expect_file(const std::string& relative, const std::string& bytes) {
    EXPECT_EQ(platform.entry_kind(in_dest(relative)), EntryKind::file) << relative;
    Result<std::string> read = platform.read_file(in_dest(relative));
    ASSERT_TRUE(read.ok()) << relative << ": " << read.error().text;
    EXPECT_EQ(*read, bytes) << relative;
  }

  ScratchDir scratch;
  NativePlatform platform;
  std::string dest = scratch / "dest";
};

TEST_F(Unpack, WritesFilesWithTheirTimesAndCreatesTheDestination) {
  dest = scratch / "not/yet/there";
  std::string long_name = "Release/data/" + std::string(90, 'l') + "/resource.bin";
  std::string big(300'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  std::string tar = tar_file("Release/quillo.exe", "MZ exe", 1'234'567'890) +
                    tar_entry({.name = "Release/empty", .type = '5'}, "") +
                    tar_file("Release/data/\xe5\x9b\xbe\xe7\x89\x87/a.png", big, 1'000'000'000) +
                    gnu_long_record('L', long_name) + tar_entry({.name = "x", .format = TarFormat::gnu}, "long") +
                    tar_file("././top.txt", "top") +
                    // A contiguous file: a regular file to every reader but the few systems that
                    // placed such files specially.
                    tar_entry({.name = "Release/contiguous.bin", .type = '7'}, "seven") +
                    tar_entry({.name = "Release/link", .type = '2', .link = "/etc/passwd"}, "") +
                    tar_entry({.name = "Release/hard", .type = '1', .link = "Release/quillo.exe"}, "") +
                    tar_entry({.name = "Release/fifo", .type = '6'}, "") + tar_end();
  Status unpacked = unpack_tar(tar);
  ASSERT_TRUE(unpacked.ok()) << unpacked.error().text;

  expect_file("Release/quillo.exe", "MZ exe");
  EXPECT_EQ(modified_time(in_dest("Release/quillo.exe")), 1'234'567'890);
  expect_file("Release/data/\xe5\x9b\xbe\xe7\x89\x87/a.png", big);
  EXPECT_EQ(modified_time(in_dest("Release/data/\xe5\x9b\xbe\xe7\x89\x87/a.png")), 1'000'000'000);
  expect_file(long_name, "long");
  expect_file("top.txt", "top");
  expect_file("Release/contiguous.bin", "seven");
  EXPECT_EQ(platform.entry_kind(in_dest("Release/empty")), EntryKind::directory);
  for (const char* skipped : {"Release/link", "Release/hard", "Release/fifo"}) {
    EXPECT_EQ(platform.entry_kind(in_dest(skipped)), EntryKind::missing) << skipped;
  }
}

TEST_F(Unpack, ReportsTheShareOfTheStreamTakenIn) {
  // Noise does not compress, so the stream is long enough for the decoder to read it in pieces.
  std::string noise(600'000, '\0');
  std::uint32_t seed = 12345;
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
  const std::string stream = xz_compress(tar_file("Release/noise.bin", noise) + tar_end());
  std::vector<double> shares;
  Status unpacked = unpack_xz_tar(platform, stream, dest, [&](double share) { shares.push_back(share); });
  ASSERT_TRUE(unpacked.ok()) << unpacked.error().text;
  ASSERT_GE(shares.size(), 10u);
  EXPECT_EQ(shares.front(), 0.0);
  EXPECT_EQ(shares.back(), 1.0);
  for (std::size_t i = 1; i < shares.size(); ++i) EXPECT_GE(shares[i], shares[i - 1]) << i;
  expect_file("Release/noise.bin", noise);

  // Without a listener nothing changes.
  EXPECT_TRUE(unpack_xz_tar(platform, stream, dest).ok());
}

TEST_F(Unpack, ReplacesFilesOfTheSameNameAndLeavesOthers) {
  ASSERT_TRUE(platform.create_directories(in_dest("Release")).ok());
  write_all(in_dest("Release/quillo.exe"), std::string(5000, 'o'));
  write_all(in_dest("Release/keep.txt"), "kept");
  ASSERT_TRUE(unpack_tar(tar_file("Release/quillo.exe", "new") + tar_end()).ok());
  expect_file("Release/quillo.exe", "new");
  expect_file("Release/keep.txt", "kept");
}

TEST_F(Unpack, KeepsEveryEntryInsideTheDestination) {
  struct Case {
    std::string entry;
    std::string lands;  // empty: skipped
  };
  std::vector<Case> cases = {
      {"../escape1.txt", ""},
      {"Release/../../escape2.txt", ""},
      {"Release\\..\\..\\escape3.txt", ""},
      {"./a/../escape4.txt", ""},
      {"/abs/root.txt", "abs/root.txt"},
      {"\\back\\root.txt", "back/root.txt"},
      {"//server/share/unc.txt", "server/share/unc.txt"},
      {"C:/drive/z.txt", "drive/z.txt"},
      {"d:\\win\\w.txt", "win/w.txt"},
      {"C:relative.txt", "relative.txt"},
      {"Release/./././dots.txt", "Release/dots.txt"},
      {"after.txt", "after.txt"},
  };
  std::string tar;
  for (const Case& c : cases) tar += tar_file(c.entry, c.entry);
  tar += tar_entry({.name = "./", .type = '5'}, "") + tar_file("/", "") + tar_end();
  Status unpacked = unpack_tar(tar);
  ASSERT_TRUE(unpacked.ok()) << unpacked.error().text;
  for (const Case& c : cases) {
    if (!c.lands.empty()) expect_file(c.lands, c.entry);
  }
  for (const char* name : {"escape1.txt", "escape2.txt", "escape3.txt", "escape4.txt"}) {
    EXPECT_EQ(platform.entry_kind(scratch / name), EntryKind::missing) << name;
    EXPECT_EQ(platform.entry_kind(scratch.path() + platform.separator() + ".." + platform.separator() + name),
              EntryKind::missing)
        << name;
    EXPECT_EQ(platform.entry_kind(in_dest(name)), EntryKind::missing) << name;
  }
}

TEST_F(Unpack, CannotWriteNamesTheEntryAndTheSystemError) {
  ASSERT_TRUE(platform.create_directories(in_dest("Release/quillo.exe")).ok());
  std::string system_text = platform.create_file(in_dest("Release/quillo.exe")).error().text;
  Status unpacked = unpack_tar(tar_file("Release/first.dll", "1") + tar_file("Release/quillo.exe", "2") + tar_end());
  ASSERT_FALSE(unpacked.ok());
  EXPECT_NE(unpacked.error().text.find("entry Release/quillo.exe"), std::string::npos) << unpacked.error().text;
  EXPECT_NE(unpacked.error().text.find(system_text), std::string::npos) << unpacked.error().text;
  // What was written before the failure stays.
  expect_file("Release/first.dll", "1");

  write_all(scratch / "file-as-folder", "");
  dest = scratch / "file-as-folder";
  unpacked = unpack_tar(tar_file("Release/a", "") + tar_end());
  ASSERT_FALSE(unpacked.ok());
  EXPECT_NE(unpacked.error().text.find("cannot create the destination folder"), std::string::npos)
      << unpacked.error().text;
}

TEST_F(Unpack, BrokenInputEndsWithAClearError) {
  std::string tar = tar_file("Release/a.dll", std::string(20'000, 'a')) +
                    tar_file("Release/b.dll", std::string(20'000, 'b')) + tar_end();
  std::string stream = xz_compress(tar);
  std::string flipped_check = stream;
  flipped_check[xz_check_offset(stream)] ^= 0x01;
  std::string bad_sum = tar_file("Release/a.dll", "a");
  bad_sum[0] = 'X';
  std::string noise(200'000, '\0');
  std::uint32_t state = 2463534242u;
  for (char& c : noise) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state >> 24);
  }
  std::string noisy = xz_compress(tar_file("Release/noise.bin", noise) + tar_end());
  std::string magic = stream;
  magic[1] ^= 0x40;

  struct Case {
    const char* what;
    std::string stream;
    std::string error;
  };
  std::vector<Case> cases = {
      {"truncated in the middle", stream.substr(0, stream.size() / 2), "truncated xz stream"},
      {"truncated after the archive's end", stream.substr(0, stream.size() - 12), "truncated xz stream"},
      {"truncated inside an entry's data", noisy.substr(0, noisy.size() / 2),
       "(inside the entry Release/noise.bin, at byte "},
      {"empty", "", "truncated xz stream"},
      {"not xz", "PK\x03\x04 not an xz stream at all", "damaged xz stream"},
      {"header magic", magic, "damaged xz stream"},
      {"integrity check", flipped_check, "integrity check mismatch"},
      {"tar checksum", xz_compress(bad_sum + tar_end()), "tar archive: bad header checksum"},
      {"huge size", xz_compress(tar_header({.name = "Release/huge", .size = 0777777777777}) + "x" + tar_end()),
       "tar archive: the data ends inside the entry Release/huge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Status unpacked = unpack_xz_tar(platform, c.stream, dest);
    ASSERT_FALSE(unpacked.ok());
    EXPECT_NE(unpacked.error().text.find(c.error), std::string::npos) << unpacked.error().text;
  }
  // A flipped bit in the compressed data is caught by the decoder or, where it decodes to other
  // bytes, by the check or the tar headers: always an error, never a crash.
  for (std::size_t at = 12; at + 12 < stream.size(); at += stream.size() / 23) {
    std::string flipped = stream;
    flipped[at] ^= 0x10;
    Status unpacked = unpack_xz_tar(platform, flipped, dest);
    ASSERT_FALSE(unpacked.ok()) << "bit flipped at " << at;
  }
  EXPECT_EQ(platform.entry_kind(scratch / "Release"), EntryKind::missing);
}

// The packer writes an entry for every folder, so that empty ones arrive: each is made as the
// folders on a file's way are, relative to its checked parent, never through a link and never
// outside the destination. Whichever way a writer marks a folder (type '5', a trailing slash, a
// long name), the folder is made. A folder entry where the archive has put a file, or a file where
// it has put a folder, ends the unpack with the entry's name.
TEST_F(Unpack, FolderEntriesMakeEmptyFoldersNestedWithBlanksAndChineseNames) {
  const std::string cache = "Release/data/cache \xe7\xbc\x93\xe5\xad\x98";  // "cache 缓存"
  const std::string deep = cache + "/\xe7\xa9\xba \xe7\x9a\x84/" + std::string(80, 'd');
  std::string tar = tar_entry({.name = "Release/", .type = '5', .format = TarFormat::v7}, "") +
                    tar_entry({.name = "Release/data/", .type = '5', .format = TarFormat::v7}, "") +
                    tar_entry({.name = cache + "/", .type = '5', .format = TarFormat::v7}, "") +
                    gnu_long_record('L', deep + "/") + tar_entry({.name = "x/", .type = '5', .format = TarFormat::gnu}, "") +
                    tar_entry({.name = "Release/logs", .type = '5'}, "") +
                    tar_entry({.name = "Release/logs/", .type = '5'}, "") +
                    tar_entry({.name = "Release/old style/", .format = TarFormat::v7}, "") +
                    tar_file("Release/quillo.exe", "exe") +
                    tar_entry({.name = "../escape/", .type = '5'}, "") +
                    tar_entry({.name = "/abs/folder/", .type = '5'}, "") + tar_end();
  Status unpacked = unpack_tar(tar);
  ASSERT_TRUE(unpacked.ok()) << unpacked.error().text;
  for (const std::string& folder : {cache, deep, std::string("Release/logs"), std::string("Release/old style"),
                                    std::string("abs/folder")}) {
    EXPECT_EQ(platform.entry_kind(in_dest(folder)), EntryKind::directory) << folder;
  }
  expect_file("Release/quillo.exe", "exe");
  EXPECT_EQ(platform.entry_kind(scratch / "escape"), EntryKind::missing);
  EXPECT_EQ(platform.entry_kind(in_dest("escape")), EntryKind::missing);

  struct Case {
    const char* what;
    std::string tar;
    std::string error;  // with the destination's path before it
  };
  const std::string sep(1, platform.separator());
  const std::vector<Case> cases = {
      {"a folder entry where a file entry went",
       tar_file("Release/x", "1") + tar_entry({.name = "Release/x/", .type = '5'}, "") + tar_end(),
       "cannot create the folder " + in_dest("Release/x") + " for entry Release/x/: "},
      {"a folder beneath a file entry",
       tar_file("Release/x", "1") + tar_entry({.name = "Release/x/y/", .type = '5'}, "") + tar_end(),
       "cannot create the folder " + in_dest("Release/x") + " for entry Release/x/y/: "},
      {"a file entry where a folder entry went",
       tar_entry({.name = "Release/y/", .type = '5'}, "") + tar_file("Release/y", "2") + tar_end(),
       "cannot create the file " + in_dest("Release/y") + " for entry Release/y: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(platform.remove_tree(dest).ok());
    Status collided = unpack_tar(c.tar);
    ASSERT_FALSE(collided.ok());
    EXPECT_EQ(collided.error().text.rfind(c.error, 0), 0u) << collided.error().text;
  }
}

// Where the archive ends before the stream does, decoding goes on to the stream's end: its
// integrity check, index and footer are checked and bytes after it found, though every entry is
// already written. The archive here fills whole read buffers (of any power of two up to 1 MiB),
// so the decoder may meet the stream's end only after the archive's last record has been read.
TEST_F(Unpack, TheStreamIsCheckedToItsEndAfterTheArchivesLastRecord) {
  std::string tar = tar_file("Release/quillo.exe", std::string((1 << 20) - 3 * 512, 'q')) + tar_end();
  ASSERT_EQ(tar.size(), 1u << 20);
  const std::string stream = xz_compress(tar);
  const std::size_t check = xz_check_offset(stream);
  const std::size_t index = check + 8;  // after the CRC64
  const std::size_t footer = stream.size() - 12;
  auto flipped = [&](std::size_t at) {
    std::string bytes = stream;
    bytes[at] ^= 0x01;
    return bytes;
  };
  struct Case {
    const char* what;
    std::string stream;
    std::string error;
  };
  const Case cases[] = {
      {"integrity check", flipped(check), "damaged xz stream"},
      {"index", flipped(index + 2), "damaged xz stream"},
      {"footer", flipped(footer + 5), "damaged xz stream"},
      {"cut in the footer", stream.substr(0, stream.size() - 6), "truncated xz stream"},
      {"cut after the block", stream.substr(0, index), "truncated xz stream"},
      {"bytes after the stream", stream + "more", "damaged xz stream: 4 bytes follow the end of the stream"},
  };
  ASSERT_TRUE(unpack_xz_tar(platform, stream, dest).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(platform.remove_tree(dest).ok());
    Status unpacked = unpack_xz_tar(platform, c.stream, dest);
    ASSERT_FALSE(unpacked.ok());
    EXPECT_EQ(unpacked.error().text.rfind(c.error, 0), 0u) << unpacked.error().text;
  }
}

// Bytes after the stream are no damage to the last entry: the message says what is wrong where it
// is, though the stream's end was decoded together with that entry's last bytes.
TEST_F(Unpack, BytesAfterTheStreamAreReportedAfterTheArchiveNotInItsLastEntry) {
  std::string noise(100'000, '\0');
  std::uint32_t seed = 7;
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
  std::string stream = xz_compress(tar_file("Release/a.dll", "a") + tar_file("Release/quillo.exe", noise) + tar_end());
  Status unpacked = unpack_xz_tar(platform, stream + std::string(3, '\0'), dest);
  ASSERT_FALSE(unpacked.ok());
  EXPECT_EQ(unpacked.error().text, "damaged xz stream: 3 bytes follow the end of the stream (at compressed byte " +
                                       std::to_string(stream.size()) + ") (found after the end of the tar archive at byte " +
                                       std::to_string(4 * 512 + 100'352) + ")");
  expect_file("Release/quillo.exe", noise);
}

// On every target: a folder the platform finds to be a link is never entered, and the entry that
// needed it is named. (Links themselves are made per target below and in the Wine script.)
TEST_F(Unpack, NothingIsCreatedBeneathAFolderFoundToBeALink) {
  struct LinkingPlatform : NativePlatform {
    Result<std::unique_ptr<Directory>> open_or_create_directory(Directory& parent, const std::string& name) override {
      if (name == "lnk") return Error{"it is a link or junction, which is never followed here"};
      return NativePlatform::open_or_create_directory(parent, name);
    }
  } linking;
  Status unpacked = unpack_xz_tar(
      linking, xz_compress(tar_file("top.txt", "t") + tar_entry({.name = "lnk/a/b/c/", .type = '5'}, "") + tar_end()),
      dest);
  ASSERT_FALSE(unpacked.ok());
  EXPECT_NE(unpacked.error().text.find("entry lnk/a/b/c/"), std::string::npos) << unpacked.error().text;
  EXPECT_NE(unpacked.error().text.find("is a link"), std::string::npos) << unpacked.error().text;
  EXPECT_EQ(platform.entry_kind(in_dest("lnk")), EntryKind::missing);
  expect_file("top.txt", "t");
}

// A folder swapped while unpacking, driven from the platform at a chosen entry: once a folder has
// been opened, what later holds its name cannot draw the files anywhere else; a folder entered
// after the swap is opened without following the link and ends the unpack with the entry's name.
// Where this system cannot make links (Wine's programs), a folder takes the link's place: the
// files still go on into the folder that was opened.
TEST_F(Unpack, AFolderSwappedWhileUnpackingCannotSendFilesOutside) {
  struct SwappingPlatform : NativePlatform {
    std::string swap_at;  // the file whose creation sets off the swap
    std::string folder, moved_to, outside;
    bool linked = false;
    Result<std::unique_ptr<OutputFile>> create_file_in(Directory& parent, const std::string& name) override {
      if (name == swap_at) {
        EXPECT_TRUE(rename_entry(folder, moved_to).ok());
        // Wine 8 answers success but makes a plain folder, which is no link at all.
        linked = make_folder_link(folder, outside) && entry_kind(folder) == EntryKind::link;
        if (!linked) {
          (void)remove_entry(folder);
          EXPECT_TRUE(create_directory(folder).ok());
        }
      }
      return NativePlatform::create_file_in(parent, name);
    }
  };
  struct Case {
    const char* what;
    const char* folder;  // beneath the destination, swapped when "swap.dll" is created
    std::string tar;
    const char* failing_entry;  // with a link in place; null: the unpack goes on
  };
  std::vector<Case> cases = {
      {"a folder already entered", "Release/data",
       tar_file("Release/data/swap.dll", "s") + tar_file("Release/data/x/after.bin", "a") +
           tar_file("Release/data/later.bin", "l") + tar_end(),
       nullptr},
      {"a folder not entered yet", "Release/data",
       tar_file("Release/swap.dll", "s") + tar_file("Release/data/x/after.bin", "a") + tar_end(),
       "Release/data/x/after.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SwappingPlatform swapping;
    swapping.swap_at = "swap.dll";
    swapping.folder = in_dest(c.folder);
    swapping.moved_to = in_dest(std::string(c.folder) + "-moved");
    swapping.outside = scratch / "outside";
    ASSERT_TRUE(platform.create_directories(swapping.folder).ok());
    ASSERT_TRUE(platform.create_directories(swapping.outside).ok());
    Status unpacked = unpack_xz_tar(swapping, xz_compress(c.tar), dest);
    if (swapping.linked && c.failing_entry) {
      ASSERT_FALSE(unpacked.ok());
      EXPECT_NE(unpacked.error().text.find("entry " + std::string(c.failing_entry)), std::string::npos)
          << unpacked.error().text;
      EXPECT_NE(unpacked.error().text.find("is a link"), std::string::npos) << unpacked.error().text;
    } else if (!unpacked.ok()) {
#ifdef _WIN32
      // Wine finds a held folder gone once it is renamed: making anything in it fails, which
      // still names the entry.
      EXPECT_NE(unpacked.error().text.find("entry Release/data/x/after.bin"), std::string::npos)
          << unpacked.error().text;
#else
      ADD_FAILURE() << unpacked.error().text;
#endif
    } else if (!c.failing_entry) {
      // The rest went on into the folder that was opened, wherever it went.
      expect_file(std::string(c.folder) + "-moved/x/after.bin", "a");
      expect_file(std::string(c.folder) + "-moved/later.bin", "l");
    }
    EXPECT_EQ(platform.entry_kind(swapping.outside + platform.separator() + "x"), EntryKind::missing);
    EXPECT_EQ(platform.entry_kind(swapping.outside + platform.separator() + "later.bin"), EntryKind::missing);
    ASSERT_TRUE(platform.remove_tree(dest).ok());
    ASSERT_TRUE(platform.remove_tree(swapping.outside).ok());
  }
}

// Files are closed on other threads; still, each is closed before the unpack answers, and one
// whose close fails (a network drive reports lost data only then) ends it with the entry's name:
// a file in the middle, or the last one, whose close on a worker fails only once the unpack has
// checked for failures after its entry for the last time, so that the final wait alone hears of it.
TEST_F(Unpack, EveryFileIsClosedBeforeTheAnswerAndAFailedCloseNamesItsEntry) {
  struct ClosingPlatform : NativePlatform {
    std::string failing;
    bool late = false;
    std::atomic<int> created{0};
    std::atomic<int> closed{0};
    std::mutex mutex;
    std::condition_variable progressed;
    int reports = 0;

    // The unpack reports progress after each entry, once it has checked for failed closes.
    void report() {
      std::lock_guard<std::mutex> lock(mutex);
      ++reports;
      progressed.notify_all();
    }
    struct File final : OutputFile {
      File(std::unique_ptr<OutputFile> file, ClosingPlatform& owner, bool fails, bool first)
          : file_(std::move(file)), owner_(owner), fails_(fails), first_(first) {}
      Status write(std::string_view bytes) override { return file_->write(bytes); }
      // The last call before the file is handed over to be closed.
      Status set_modified_time(std::int64_t seconds) override {
        std::lock_guard<std::mutex> lock(owner_.mutex);
        reports_before_close_ = owner_.reports;
        return file_->set_modified_time(seconds);
      }
      Status flush() override { return file_->flush(); }
      Status close() override {
        // A close that waits hands every later file to the workers.
        if (owner_.late && first_) std::this_thread::sleep_for(2 * SwitchingCloser::kSlowClose);
        if (owner_.late && fails_) {
          std::unique_lock<std::mutex> lock(owner_.mutex);
          // The bound is for a hang only.
          owner_.progressed.wait_for(lock, std::chrono::seconds(60), [&] { return owner_.reports > reports_before_close_; });
        }
        Status closed = file_->close();
        ++owner_.closed;
        if (fails_) return Error{system_error_text(kDiskFull)};
        return closed;
      }
      std::unique_ptr<OutputFile> file_;
      ClosingPlatform& owner_;
      bool fails_;
      bool first_;
      int reports_before_close_ = 0;
    };
    Result<std::unique_ptr<OutputFile>> create_file_in(Directory& parent, const std::string& name) override {
      Result<std::unique_ptr<OutputFile>> file = NativePlatform::create_file_in(parent, name);
      if (!file) return file;
      const bool first = created++ == 0;
      return std::unique_ptr<OutputFile>(std::make_unique<File>(std::move(*file), *this, name == failing, first));
    }
  };
  std::string tar;
  for (int i = 0; i < 300; ++i) tar += tar_file("Release/f" + std::to_string(i) + ".dll", std::to_string(i));
  tar += tar_end();
  struct Case {
    const char* failing;
    bool late;
  };
  for (const Case& c : {Case{"", false}, Case{"f150.dll", false}, Case{"f299.dll", true}}) {
    SCOPED_TRACE(c.failing);
    ClosingPlatform closing;
    closing.failing = c.failing;
    closing.late = c.late;
    Status unpacked = unpack_xz_tar(closing, xz_compress(tar), dest, [&](double) { closing.report(); });
    EXPECT_EQ(closing.closed.load(), closing.created.load());
    if (*c.failing) {
      ASSERT_FALSE(unpacked.ok());
      EXPECT_NE(unpacked.error().text.find("for entry Release/" + std::string(c.failing) + ": " + system_error_text(kDiskFull)),
                std::string::npos)
          << unpacked.error().text;
    } else {
      ASSERT_TRUE(unpacked.ok()) << unpacked.error().text;
      EXPECT_EQ(closing.created.load(), 300);
      expect_file("Release/f299.dll", "299");
    }
  }
}

// Deeper than the path limit of the stand-in and than any recursion could go, with an entry
// high up between deep ones: every folder is opened once on the way down (or again, relative to
// an open one, after the unpack has gone back up).
TEST_F(Unpack, UnpacksTreesOfAnyDepth) {
#ifdef _WIN32
  // Wine looks every folder of a path up again on each call (the depth costs it time squared),
  // and its paths end at the Unix limit.
  constexpr int kDepth = 150;
#else
  constexpr int kDepth = 1200;
#endif
  std::string deep;
  for (int level = 0; level < kDepth; ++level) deep += level % 10 == 9 ? std::string(60, 'n') + "/" : "d/";
  auto long_file = [](const std::string& name, const std::string& data) {
    return gnu_long_record('L', name) + tar_entry({.name = "x", .format = TarFormat::gnu}, data);
  };
  std::string tar = long_file(deep + "bottom.txt", "b") + tar_file("d/d/d/high.txt", "h") +
                    long_file(deep + "again.txt", "a") + tar_end();
  Status unpacked = unpack_tar(tar);
  ASSERT_TRUE(unpacked.ok()) << unpacked.error().text;
  expect_file("d/d/d/high.txt", "h");
  EXPECT_EQ(read_beneath(dest, deep + "bottom.txt"), "b");
  EXPECT_EQ(read_beneath(dest, deep + "again.txt"), "a");
  ASSERT_TRUE(platform.remove_tree(dest).ok());
  EXPECT_EQ(platform.entry_kind(dest), EntryKind::missing);
}

#ifndef _WIN32
TEST_F(Unpack, ReplacesLinksAtTargetsWithoutFollowingThem) {
  write_all(scratch / "outside.txt", "secret");
  write_all(scratch / "outside-hard.txt", "secret");
  ASSERT_TRUE(platform.create_directories(in_dest("Release")).ok());
  ASSERT_EQ(::symlink((scratch / "outside.txt").c_str(), in_dest("Release/quillo.exe").c_str()), 0);
  ASSERT_EQ(::symlink((scratch / "nowhere").c_str(), in_dest("Release/dangling.dll").c_str()), 0);
  ASSERT_EQ(::link((scratch / "outside-hard.txt").c_str(), in_dest("Release/hard.dll").c_str()), 0);
  Status unpacked = unpack_tar(tar_file("Release/quillo.exe", "new") + tar_file("Release/dangling.dll", "d") +
                               tar_file("Release/hard.dll", "h") + tar_end());
  ASSERT_TRUE(unpacked.ok()) << unpacked.error().text;
  expect_file("Release/quillo.exe", "new");
  expect_file("Release/dangling.dll", "d");
  expect_file("Release/hard.dll", "h");
  EXPECT_EQ(read_all(scratch / "outside.txt"), "secret");
  EXPECT_EQ(read_all(scratch / "outside-hard.txt"), "secret");
  EXPECT_EQ(platform.entry_kind(scratch / "nowhere"), EntryKind::missing);
}

// A folder of an entry that exists as a link or junction is refused before anything is created
// through it, wherever it points: folders are made one at a time beneath the destination.
TEST_F(Unpack, RefusesFoldersThroughLinks) {
  struct Case {
    const char* what;
    const char* link;    // beneath the destination
    const char* target;  // beneath the scratch folder, or "dest/..." inside the destination
    std::string tar;
    const char* entry;
  };
  std::vector<Case> cases = {
      {"file beneath a folder link", "Release/data", "elsewhere",
       tar_file("Release/ok.dll", "ok") + tar_file("Release/data/x/evil.bin", "evil") + tar_end(),
       "Release/data/x/evil.bin"},
      // "dest-evil" begins with the destination's own path as text.
      {"link to a look-alike folder", "Release/data", "dest-evil",
       tar_file("Release/ok.dll", "ok") + tar_file("Release/data/x/evil.bin", "evil") + tar_end(),
       "Release/data/x/evil.bin"},
      {"folder entry beneath a link", "lnk", "elsewhere",
       tar_file("Release/ok.dll", "ok") + tar_entry({.name = "lnk/a/b/c/", .type = '5'}, "") + tar_end(), "lnk/a/b/c/"},
      {"link that stays inside", "Release/data", "dest/Release/real",
       tar_file("Release/ok.dll", "ok") + tar_file("Release/data/in.bin", "in") + tar_end(), "Release/data/in.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(platform.create_directories(scratch / c.target).ok());
    std::string link = in_dest(c.link);
    ASSERT_TRUE(platform.create_directories(link.substr(0, link.rfind('/'))).ok());
    ASSERT_EQ(::symlink((scratch / c.target).c_str(), link.c_str()), 0);
    Status unpacked = unpack_tar(c.tar);
    ASSERT_FALSE(unpacked.ok());
    EXPECT_NE(unpacked.error().text.find("entry " + std::string(c.entry)), std::string::npos) << unpacked.error().text;
    EXPECT_NE(unpacked.error().text.find("is a link"), std::string::npos) << unpacked.error().text;
    for (const char* name : {"x", "a", "in.bin"}) {
      EXPECT_EQ(platform.entry_kind(scratch / (std::string(c.target) + "/" + name)), EntryKind::missing) << name;
    }
    expect_file("Release/ok.dll", "ok");
    ASSERT_TRUE(platform.remove_tree(dest).ok());
  }
}

#endif

}  // namespace
}  // namespace ventrel::testing
