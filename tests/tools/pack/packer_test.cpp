// The payload packer checked by tools nobody here wrote: GNU tar and bsdtar restore its archives
// (long names, non-ASCII names, modification times), xz reports one stream of blocks with a CRC64
// check; and by the installer's own reader.

#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/payload.h"
#include "identity.h"
#include "tests/support/test_platform.h"

namespace ventrel::testing {
namespace {

// Every archive path begins with the release folder of the identity.
const std::string kTop = std::string(identity::kReleaseFolder) + "/";

struct Outcome {
  int status = -1;
  std::string output;
};

// Runs a shell command line and collects what it prints (stdout and stderr).
Outcome run(const std::string& command) {
  Outcome result;
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) result.output.append(buffer, got);
  int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

Outcome pack(const std::string& arguments) { return run(std::string(VENTREL_PACK_TOOL) + " " + arguments); }

void make_parents(const std::string& path) {
  ASSERT_TRUE(system_platform().create_directories(path.substr(0, path.rfind('/'))));
}

void set_mtime(const std::string& path, std::int64_t seconds) {
  timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

std::int64_t mtime_of(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mtim.tv_sec : -1;
}

std::string xz_decode(const std::string& compressed) {
  lzma_stream stream = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_stream_decoder(&stream, UINT64_MAX, 0), LZMA_OK);
  std::string out(1 << 16, '\0'), decoded;
  stream.next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  stream.avail_in = compressed.size();
  lzma_ret ret = LZMA_OK;
  while (ret == LZMA_OK) {
    stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    stream.avail_out = out.size();
    ret = lzma_code(&stream, LZMA_FINISH);
    decoded.append(out.data(), out.size() - stream.avail_out);
  }
  EXPECT_EQ(ret, LZMA_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u);
  lzma_end(&stream);
  return decoded;
}

std::string field(const std::string& header, std::size_t offset, std::size_t length) {
  return header.substr(offset, length);
}

std::uint64_t octal(const std::string& header, std::size_t offset, std::size_t length) {
  return std::stoull(field(header, offset, length), nullptr, 8);
}

// A release folder with what a packer can get wrong: order ('.' sorts before '/'), a name beyond
// the 100-byte field, a non-ASCII name, an empty file, a file of exactly one record, one larger
// than the packer's read buffer, empty folders nested in each other, with blanks and Chinese
// names (which a tar of files alone cannot carry).
class PackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    release = scratch / "release";
    for (const auto& [name, bytes] : files()) {
      std::string path = release + "/" + name;
      make_parents(path);
      write_all(path, bytes);
      set_mtime(path, mtimes[name] = 1'500'000'000 + static_cast<std::int64_t>(bytes.size()));
    }
    for (const std::string& folder : empty_folders()) ASSERT_TRUE(system_platform().create_directories(release + "/" + folder));
  }

  // The innermost of each chain; every folder on the way is empty but for the next one.
  static std::vector<std::string> empty_folders() {
    return {"empty/folder", "data/cache/\xe7\xbc\x93\xe5\xad\x98 \xe6\x95\xb0\xe6\x8d\xae/a b",
            "\xe7\xa9\xba\xe7\x9a\x84 \xe6\x96\x87\xe4\xbb\xb6\xe5\xa4\xb9"};
  }

  // Every folder below the release folder ("" for itself), as the archive names it after the
  // top folder: with a '/' at its end.
  std::set<std::string> folders() const {
    std::set<std::string> all = {""};
    auto add_parents = [&](const std::string& path) {
      for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        all.insert(path.substr(0, slash + 1));
      }
    };
    for (const auto& entry : files()) add_parents(entry.first);
    for (const std::string& folder : empty_folders()) add_parents(folder + "/");
    return all;
  }

  static std::string long_name() {
    return "data/flutter_assets/packages/window_manager/assets/images/tray/" + std::string(60, 'n') + ".png";
  }

  static std::map<std::string, std::string> files() {
    // Noise: larger than the packer's 1 MiB read buffer, yet quick to compress.
    std::string large((1u << 20) + 1000, '\0');
    std::uint32_t state = 2204;
    for (char& c : large) c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
    return {
        {identity::kExecutable, "MZ stand-in"},
        {"a.txt", "first"},
        {"a/z.bin", std::string("\0\1\2\3", 4)},
        {long_name(), "long"},
        {"data/\xe6\x95\xb0\xe6\x8d\xae/\xe5\x9b\xbe.txt", "non-ASCII"},
        {"empty.dat", ""},
        {"record.bin", std::string(512, 'r')},
        {"data/app.so", large},
    };
  }

  void expect_restored(const std::string& folder) {
    for (const auto& [name, bytes] : files()) {
      std::string path = folder + "/" + kTop + name;
      EXPECT_EQ(read_all(path), bytes) << path;
      EXPECT_EQ(mtime_of(path), mtimes[name]) << path;
    }
    for (const std::string& name : folders()) {
      EXPECT_EQ(system_platform().entry_kind(folder + "/" + kTop + name), EntryKind::directory) << name;
    }
  }

  ScratchDir scratch;
  std::string release;
  std::map<std::string, std::int64_t> mtimes;
};

TEST_F(PackerTest, GnuTarBsdtarAndTheInstallerRestoreTheTree) {
  std::string archive = scratch / "payload.tar.xz";
  Outcome packed = pack(release + " " + archive);
  ASSERT_EQ(packed.status, 0) << packed.output;
  EXPECT_NE(packed.output.find("tar "), std::string::npos) << packed.output;

  struct Extractor {
    const char* name;
    std::string command;
  };
  for (const Extractor& extractor : {Extractor{"gnu", "tar -xf"}, Extractor{"bsdtar", "bsdtar -xf"}}) {
    std::string out = scratch / extractor.name;
    ASSERT_TRUE(system_platform().create_directories(out));
    Outcome extracted = run(extractor.command + " " + archive + " -C " + out);
    ASSERT_EQ(extracted.status, 0) << extracted.output;
    expect_restored(out);
  }
  std::string ours = scratch / "ours";
  ASSERT_TRUE(unpack_xz_tar(system_platform(), read_all(archive), ours));
  expect_restored(ours);
}

TEST_F(PackerTest, WritesSortedV7HeadersOfFoldersAndRegularFilesEndedByTwoZeroRecords) {
  std::string archive = scratch / "payload.tar.xz";
  ASSERT_EQ(pack(release + " " + archive).status, 0);
  std::string tar = xz_decode(read_all(archive));
  ASSERT_EQ(tar.size() % 512, 0u);
  ASSERT_GE(tar.size(), 1024u);
  EXPECT_EQ(tar.substr(tar.size() - 1024), std::string(1024, '\0'));

  std::vector<std::string> names;
  std::string long_name;
  for (std::size_t at = 0; at + 1024 < tar.size();) {
    std::string header = tar.substr(at, 512);
    std::uint64_t size = octal(header, 124, 12);
    EXPECT_EQ(field(header, 257, 8), std::string(8, '\0')) << "magic and version stay empty";
    EXPECT_EQ(octal(header, 108, 8), 0u);
    EXPECT_EQ(octal(header, 116, 8), 0u);
    EXPECT_EQ(field(header, 157, 100), std::string(100, '\0'));
    unsigned sum = 0;
    for (std::size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
    EXPECT_EQ(octal(header, 148, 8), sum);
    std::string name = field(header, 0, 100).c_str();
    if (header[156] == 'L') {
      EXPECT_EQ(name, "././@LongLink");
      long_name = tar.substr(at + 512, size - 1);
    } else {
      if (!long_name.empty()) {
        EXPECT_EQ(name, long_name.substr(0, 100));
        name = long_name;
        long_name.clear();
      }
      names.push_back(name);
      if (name.back() == '/') {
        EXPECT_EQ(header[156], '5') << name;
        EXPECT_EQ(field(header, 100, 8), std::string("0000755\0", 8)) << name;
        EXPECT_EQ(size, 0u) << name;
      } else {
        EXPECT_EQ(header[156], '0') << name;
        EXPECT_EQ(field(header, 100, 8), std::string("0000644\0", 8)) << name;
        EXPECT_EQ(static_cast<std::int64_t>(octal(header, 136, 12)), mtimes[name.substr(kTop.size())]) << name;
      }
    }
    at += 512 + (size + 511) / 512 * 512;
  }

  std::vector<std::string> expected;
  for (const auto& entry : files()) expected.push_back(kTop + entry.first);
  for (const std::string& folder : folders()) expected.push_back(kTop + folder);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  // '.' sorts before '/'; a folder before what it holds.
  EXPECT_LT(std::find(names.begin(), names.end(), kTop + "a.txt"), std::find(names.begin(), names.end(), kTop + "a/"));
  EXPECT_EQ(names[0], kTop);
}

struct Listed {
  int streams = 0;
  std::vector<std::string> blocks;  // xz's robot line of each block
};

Listed list_xz(const std::string& archive) {
  Listed listed;
  Outcome out = run("xz --robot -lvv " + archive);
  EXPECT_EQ(out.status, 0) << out.output;
  std::size_t at = 0;
  for (std::size_t end; (end = out.output.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = out.output.substr(at, end - at);
    if (line.rfind("stream\t", 0) == 0) {
      ++listed.streams;
      EXPECT_NE(line.find("\tCRC64\t"), std::string::npos) << line;
    }
    if (line.rfind("block\t", 0) == 0) listed.blocks.push_back(line);
  }
  return listed;
}

TEST_F(PackerTest, OneStreamOfBlocksWithCrc64WhateverTheThreads) {
  std::string probe = scratch / "probe.tar.xz";
  ASSERT_EQ(pack(release + " " + probe).status, 0);
  std::string tar = xz_decode(read_all(probe));
  ASSERT_GT(tar.size(), 1u << 20);
  ASSERT_LT(tar.size(), 2u << 20);

  struct Case {
    const char* what;
    std::string options;
    std::size_t blocks;
    const char* dictionary;  // as xz prints it
  };
  const Case cases[] = {
      // The tree is smaller than one 4 MiB block: the dictionary is cut to fit the tar.
      {"default", "", 1, "--lzma2=dict=2MiB"},
      {"1 MiB blocks", "--block-size 1", 2, "--lzma2=dict=1MiB"},
      {"one block", "--block-size 0", 1, "--lzma2=dict=2MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string one = scratch / "one.tar.xz", two = scratch / "two.tar.xz", again = scratch / "again.tar.xz";
    Outcome packed = pack("--threads 1 " + c.options + " " + release + " " + one);
    ASSERT_EQ(packed.status, 0) << packed.output;
    ASSERT_EQ(pack("--threads 2 " + c.options + " " + release + " " + two).status, 0);
    ASSERT_EQ(pack(c.options + " " + release + " " + again).status, 0);
    EXPECT_EQ(read_all(one), read_all(two)) << "the same files give the same bytes on any number of threads";
    EXPECT_EQ(read_all(one), read_all(again));
    EXPECT_EQ(xz_decode(read_all(one)), tar);

    Listed listed = list_xz(one);
    EXPECT_EQ(listed.streams, 1);
    ASSERT_EQ(listed.blocks.size(), c.blocks);
    for (const std::string& block : listed.blocks) {
      EXPECT_NE(block.find(std::string("\t") + c.dictionary), std::string::npos) << block;
      // Several blocks carry their sizes in their headers, which the installer's decoder needs to
      // give each block a thread of its own.
      if (c.blocks > 1) {
        EXPECT_NE(block.find("\tcu\t"), std::string::npos) << block;
      }
    }
    EXPECT_EQ(run("xz -t " + one).status, 0);
  }
}

TEST_F(PackerTest, DepfileNamesEveryFileAndFolder) {
  std::string archive = scratch / "payload.tar.xz", depfile = scratch / "payload.d";
  ASSERT_EQ(pack("--depfile " + depfile + " " + release + " " + archive).status, 0);
  std::string text = read_all(depfile);
  EXPECT_EQ(text.rfind(archive + ": \\\n", 0), 0u) << text;
  // One name a line after the target, continued with a backslash.
  std::set<std::string> named;
  for (std::size_t at = text.find('\n') + 1, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = text.substr(at, end - at);
    if (line.size() > 2 && line.substr(line.size() - 2) == " \\") line.resize(line.size() - 2);
    // Blanks, '#' and '\\' come escaped with a backslash, '$' doubled, as Ninja reads them.
    std::string name;
    for (std::size_t i = 2; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      else if (line[i] == '$' && i + 1 < line.size() && line[i + 1] == '$') ++i;
      name += line[i];
    }
    named.insert(name);
  }
  for (const auto& entry : files()) EXPECT_EQ(named.count(release + "/" + entry.first), 1u) << entry.first;
  for (const std::string& folder : folders()) {
    EXPECT_EQ(named.count(folder.empty() ? release : release + "/" + folder.substr(0, folder.size() - 1)), 1u) << folder;
  }
  for (const std::string& name : named) EXPECT_NE(system_platform().entry_kind(name), EntryKind::missing) << name;
}

TEST_F(PackerTest, ReadyArchiveIsCopiedOnlyWhenItIsOneIntactStream) {
  std::string made = scratch / "made.tar.xz";
  ASSERT_EQ(pack(release + " " + made).status, 0);
  std::string good = read_all(made);

  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x10;
  // xz writes a few bytes with a 1.5 GiB dictionary without touching that much memory.
  std::string small = scratch / "small.txt";
  write_all(small, "a few bytes");
  ASSERT_EQ(run("xz -T1 --lzma2=dict=1536MiB -kf " + small).status, 0);
  std::string huge_dictionary = read_all(small + ".xz");
  struct Case {
    const char* name;
    std::string bytes;
    bool accepted;
  };
  const Case cases[] = {
      {"as made", good, true},
      {"with stream padding after it", good + std::string(4, '\0'), false},
      {"two streams", good + good, false},
      {"cut short", good.substr(0, good.size() - 20), false},
      {"bit flipped", flipped, false},
      {"not xz", "plain text", false},
      {"empty", "", false},
      {"asking for more memory than the installer allows", huge_dictionary, false},
  };
  for (const Case& c : cases) {
    std::string input = scratch / "input.tar.xz", output = scratch / "output.tar.xz";
    write_all(input, c.bytes);
    (void)system_platform().remove_entry(output);
    Outcome copied = pack(input + " " + output);
    EXPECT_EQ(copied.status, c.accepted ? 0 : 1) << c.name << ": " << copied.output;
    if (c.bytes == huge_dictionary) {
      EXPECT_NE(copied.output.find("more than the 256 MiB"), std::string::npos) << copied.output;
    }
    if (c.accepted) {
      EXPECT_EQ(read_all(output), c.bytes) << c.name;
    } else {
      EXPECT_EQ(system_platform().entry_kind(output), EntryKind::missing) << c.name;
      EXPECT_EQ(system_platform().entry_kind(output + ".partial"), EntryKind::missing) << c.name;
    }
  }
}

// Every entry that cannot go into the payload is named in one message, links with where they
// point, so that one run tells the release engineer all there is to mend.
TEST_F(PackerTest, RefusesWhatIsNotARegularFileOrFolderAllAtOnceAndBadArguments) {
  std::string archive = scratch / "payload.tar.xz";
  ASSERT_EQ(::symlink("/etc/hostname", (release + "/link.txt").c_str()), 0);
  ASSERT_EQ(::symlink("../a", (release + "/data/folder link").c_str()), 0);
  ASSERT_EQ(::mkfifo((release + "/a/pipe").c_str(), 0600), 0);
  Outcome refused = pack(release + " " + archive);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("ventrel-pack: " + release + " holds 3 entries the payload cannot carry"),
            std::string::npos)
      << refused.output;
  for (const std::string& line : {release + "/a/pipe: a named pipe", release + "/data/folder link: a symbolic link to ../a",
                                  release + "/link.txt: a symbolic link to /etc/hostname"}) {
    EXPECT_NE(refused.output.find("\n  " + line + "\n"), std::string::npos) << line << " in " << refused.output;
  }
  EXPECT_EQ(system_platform().entry_kind(archive), EntryKind::missing);

  for (const std::string& arguments : {std::string("--threads x a b"), std::string("only-one"), std::string("--bogus a b")}) {
    EXPECT_EQ(pack(arguments).status, 2) << arguments;
  }
  EXPECT_EQ(pack(scratch / "missing" + " " + archive).status, 1);
}

// What the packer answers for a manifest, the installer's label and its line (a leading
// byte-order mark left out), and what --strict refuses for a release build: no version (naming the
// lines passed over), a label that is no release version, or one from a line inside a block scalar
// or from a nested key before the top-level line, named with the manifest and the lines.
TEST_F(PackerTest, VersionLabelNamesItsLineAndStrictRefusesWhatIsNoReleaseVersion) {
  struct Case {
    std::string manifest;
    std::string printed;
    std::string refused;  // empty: --strict takes it too
  };
  const std::string not_a_version = "), which is not v and a version: digits and dots (v4.2.0), optionally with a "
                                    "pre-release part (v4.2.0-beta.1)";
  const Case cases[] = {
      {"name: q\nversion: \"4.2.0+17\" # build\n", "v4.2.0\nline 2: version: \"4.2.0+17\" # build\n", ""},
      {"  version: 4.2.0-beta.1+3\r\n", "v4.2.0-beta.1\nline 1:   version: 4.2.0-beta.1+3\n", ""},
      {"version: 7\n", "v7\nline 1: version: 7\n", ""},
      {"version: 1.0.0-rc-1.2\n", "v1.0.0-rc-1.2\nline 1: version: 1.0.0-rc-1.2\n", ""},
      {"name: q\nversion:\n", "v0.1.0\nfallback\n",
       " has no version: line with a value, so the installer would register the fallback v0.1.0: give the "
       "release's version there (such as version: 4.2.0+17)"},
      {"version: latest\n", "vlatest\nline 1: version: latest\n",
       " gives the version label vlatest (line 1: version: latest" + not_a_version},
      {"x: 1\nversion: \"4.2.0\n", "v\"4.2.0\nline 2: version: \"4.2.0\n",
       " gives the version label v\"4.2.0 (line 2: version: \"4.2.0" + not_a_version},
      {"version: v4.2.0\n", "vv4.2.0\nline 1: version: v4.2.0\n", " gives the version label vv4.2.0"},
      {"version: 4..2\n", "v4..2\nline 1: version: 4..2\n", " gives the version label v4..2"},
      {"version: 4.2.\n", "v4.2.\nline 1: version: 4.2.\n", " gives the version label v4.2."},
      {"version: 4.2-\n", "v4.2-\nline 1: version: 4.2-\n", " gives the version label v4.2-"},
      {"version: 4.2-rc..1\n", "v4.2-rc..1\nline 1: version: 4.2-rc..1\n", " gives the version label v4.2-rc..1"},
      {"version: 4.2 beta\n", "v4.2 beta\nline 1: version: 4.2 beta\n", " gives the version label v4.2 beta"},
      // A byte-order mark is not part of the manifest: the first line counts.
      {"\xEF\xBB\xBFversion: 4.2.0\r\nname: q\r\n", "v4.2.0\nline 1: version: 4.2.0\n", ""},
      // What the installer's rule takes is printed; a release build refuses it when it is not the
      // release's version: a nested key before the top-level line, a line inside a block scalar.
      {"name: q\ndependencies:\n  lib:\n    version: 1.2.3\nversion: 4.2.0\n", "v1.2.3\nline 4:     version: 1.2.3\n",
       " gives its first version: line with a value, line 4 (    version: 1.2.3), indented (a nested key), so the "
       "installer would register v1.2.3, not v4.2.0 of the top-level line 5 (version: 4.2.0): move that line above "
       "line 4\n"},
      {"dependencies:\n  version: \"4.2.0\"\nversion: 4.2.0+17\n", "v4.2.0\nline 2:   version: \"4.2.0\"\n", ""},
      {"name: q\ndescription: |\n  version: 9.9.9 was the first\nversion: 4.2.0\n",
       "v9.9.9 was the first\nline 3:   version: 9.9.9 was the first\n",
       " gives its first version: line with a value, line 3 (  version: 9.9.9 was the first), inside the block text "
       "that line 2 (description: |) begins, so the installer would register v9.9.9 was the first: give the "
       "release's version: line at the top level, above line 2\n"},
      {"description: >- # about\n  first\n\n  version: 1.0\nversion: 2.0\n", "v1.0\nline 4:   version: 1.0\n",
       " gives its first version: line with a value, line 4 (  version: 1.0), inside the block text that line 1 "
       "(description: >- # about) begins"},
      {"items:\n  - |\n    version: 3\n  - name: a\n    notes: |2+\n      version: 3\nversion: 3\n",
       "v3\nline 3:     version: 3\n", " gives its first version: line with a value, line 3 (    version: 3), inside the "
       "block text that line 2 (  - |) begins"},
      // Not block text: a block that has ended, a '|' inside a value, "a:|" (no block).
      {"description: |\n  text\nversion: 2.0\n  version: 1.0\n", "v2.0\nline 3: version: 2.0\n", ""},
      {"note: a | b\nurl: x:|\n  version: 2.0\n", "v2.0\nline 3:   version: 2.0\n", ""},
      // No usable line: the lines passed over are named.
      {"name: q\nversion:\nVersion: 4.2.0\n  version : 4.2.0\n\"version\": 4.2.0\nversion: +17\n", "v0.1.0\nfallback\n",
       " has no version: line with a value, so the installer would register the fallback v0.1.0: give the "
       "release's version there (such as version: 4.2.0+17); passed over: line 2 (version:) gives no value; line 3 "
       "(Version: 4.2.0) is not written version: (in lower case, the colon right after the word); line 4 (  version "
       ": 4.2.0) is not written version: (in lower case, the colon right after the word); line 5 (\"version\": 4.2.0) "
       "is not written version: (in lower case, the colon right after the word); line 6 (version: +17) gives no "
       "value\n"},
      {"name: q\ndescription: a version\n", "v0.1.0\nfallback\n",
       " has no version: line with a value, so the installer would register the fallback v0.1.0: give the "
       "release's version there (such as version: 4.2.0+17); no line begins with version:\n"},
  };
  const std::string manifest = scratch / "pubspec.yaml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest);
    write_all(manifest, c.manifest);
    Outcome plain = pack("--version-label " + manifest);
    EXPECT_EQ(plain.status, 0) << plain.output;
    EXPECT_EQ(plain.output, c.printed);
    Outcome strict = pack("--version-label --strict " + manifest);
    if (c.refused.empty()) {
      EXPECT_EQ(strict.status, 0) << strict.output;
      EXPECT_EQ(strict.output, c.printed);
    } else {
      EXPECT_EQ(strict.status, 1) << strict.output;
      EXPECT_EQ(strict.output.rfind("ventrel-pack: the manifest " + manifest + c.refused, 0), 0u) << strict.output;
    }
  }
}

std::string upper_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Each folder that would build an installer failing only on the user's machine is refused, with a
// message naming the folder and what is wrong, and nothing is written.
TEST_F(PackerTest, RefusesAFolderThatIsNotTheReleaseFolder) {
  const std::string executable = identity::kExecutable;
  struct Case {
    const char* name;
    std::vector<std::string> files;  // below the folder given; a trailing slash makes a folder
    std::string says;                // after the folder's path
  };
  const std::string nested = std::string(identity::kReleaseFolder) + "/";
  const std::vector<Case> cases = {
      {"empty", {}, " holds no files: give the application's release folder, the one with " + executable + " at its top"},
      {"only-folders", {"data/", "data/fonts/"}, " holds no files"},
      {"parent", {nested + executable, nested + "data/app.so", "notes.txt"},
       " holds a folder " + std::string(identity::kReleaseFolder) + " of its own: give that folder, "},
      {"no-main-program", {"data/app.so", "data/" + executable},
       " has no " + executable + " at its top: the installer would find no main program in it"},
      {"main-program-by-case", {"data/app.so", upper_case(executable)},
       " has no " + executable + " at its top, only " + upper_case(executable) +
           ", which differs in case: the main program must be named " + executable + " exactly, rename it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = scratch / c.name;
    ASSERT_TRUE(system_platform().create_directories(folder));
    for (const std::string& file : c.files) {
      if (file.back() == '/') {
        ASSERT_TRUE(system_platform().create_directories(folder + "/" + file));
      } else {
        make_parents(folder + "/" + file);
        write_all(folder + "/" + file, "x");
      }
    }
    const std::string archive = scratch / (std::string(c.name) + ".tar.xz");
    Outcome packed = pack(folder + " " + archive);
    EXPECT_EQ(packed.status, 1) << packed.output;
    EXPECT_NE(packed.output.find("ventrel-pack: " + folder + c.says), std::string::npos) << packed.output;
    EXPECT_EQ(system_platform().entry_kind(archive), EntryKind::missing);
  }
}

}  // namespace
}  // namespace ventrel::testing
