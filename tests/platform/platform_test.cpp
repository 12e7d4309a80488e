/*
 * Exercises the system Platform and the helpers around it: error texts, UTF-8 handling, files and
 * folders, environment variables and, outside Windows, a registry kept in files. Tests that touch
 * the disk work in scratch folders, make entries through one call and check them through another,
 * or by reading the disk directly. Some operations take whole paths; others take an open Directory
 * and a single name inside it, which is how trees longer than a path may be are built.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/utf8.h"
#include "tests/support/test_platform.h"

#ifdef _WIN32
#include "platform/win32/wide.h"
#endif

namespace ventrel {
namespace {

TEST(SystemErrorText, IsTheSystemMessageWithTheCode) {
#ifdef _WIN32
  for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND}) {
    wchar_t buffer[1024];
    // No arguments are passed, so inserts such as %1 must be left as they stand.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                  buffer, 1024, nullptr);
    ASSERT_GT(length, 0u);
    // The system ends its messages with a line break, which has to go before the code is put
    // behind the text.
    std::string message = from_wide(std::wstring_view(buffer, length));
    while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) message.pop_back();
    EXPECT_EQ(system_error_text(code), message + " (os error " + std::to_string(code) + ")");
  }
  // A code without a message names the lookup's own failure.
  std::string unknown = system_error_text(0x2FFFFFFF);
  // 0x2FFFFFFF is 805306367. The error number of the failed lookup sits between the two checked
  // ends and is left open.
  EXPECT_EQ(unknown.rfind("OS Error 805306367 (FormatMessageW() returned error ", 0), 0u) << unknown;
  const std::string suffix = ") (os error 805306367)";
  EXPECT_EQ(unknown.substr(unknown.size() - suffix.size()), suffix);
#else
  EXPECT_EQ(system_error_text(ENOENT), std::string(std::strerror(ENOENT)) + " (os error 2)");
  EXPECT_EQ(system_error_text(EACCES), std::string(std::strerror(EACCES)) + " (os error 13)");
#endif
}

TEST(Utf8, SanitizeReplacesEachMaximalInvalidSubpart) {
  EXPECT_EQ(utf8::sanitize("ok 中"), "ok 中");
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xff
  // escape.
  EXPECT_EQ(utf8::sanitize("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  // B8 is a proper continuation of E4, so the two bytes form one subpart and give one replacement
  // character.
  EXPECT_EQ(utf8::sanitize("\xE4\xB8"), "\xEF\xBF\xBD");                      // truncated sequence
  // After ED only 80 to 9F may follow. A0 breaks the sequence at once, so each of the three bytes
  // is replaced by itself.
  EXPECT_EQ(utf8::sanitize("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // encoded surrogate
  // C0 can never start a sequence, which leaves AF as a stray continuation byte: two replacements.
  EXPECT_EQ(utf8::sanitize("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");          // overlong
  // These bytes would be U+110000, one past the last code point; the next line holds U+10FFFF, the
  // last one.
  EXPECT_FALSE(utf8::is_valid("\xF4\x90\x80\x80"));
  EXPECT_TRUE(utf8::is_valid("\xF4\x8F\xBF\xBF"));
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  // The ideographic space, no-break space and paragraph separator go from the ends, while the
  // space between x and y stays.
  EXPECT_EQ(utf8::trim_white_space("\u3000\u00a0 x y\t\u2029\n"), "x y");
  EXPECT_EQ(utf8::trim_white_space("\u200bx\u200b"), "\u200bx\u200b");  // zero width space is not White_Space
  EXPECT_EQ(utf8::trim_white_space(" \u0085 "), "");
}

TEST(Utf8, DebugQuotedShowsInvalidBytes) {
  // The backslash and the quote are escaped, and the stray byte shows its value, which a
  // replacement character would lose.
  EXPECT_EQ(utf8::debug_quoted("C:\\a\"\xff"), "\"C:\\\\a\\\"\\xFF\"");
}

TEST(Files, WholeFileWriteReplacesAndReads) {
  testing::ScratchDir dir;
  Platform& platform = system_platform();
  std::string file = dir / "中文 name.txt";
  ASSERT_TRUE(platform.write_file(file, "first, longer text"));
  // The length is given because a plain literal would end at the zero byte. At 6 bytes against the
  // earlier 18, the text also shows that nothing of the longer content is left behind.
  ASSERT_TRUE(platform.write_file(file, std::string("sec\0nd", 6)));
  EXPECT_EQ(testing::read_all(file), std::string("sec\0nd", 6));
  Result<FileAttributes> attributes = platform.attributes(file);
  ASSERT_TRUE(attributes);
  EXPECT_FALSE(attributes->is_directory);
  EXPECT_EQ(attributes->size, 6u);
  EXPECT_EQ(platform.entry_kind(file), EntryKind::file);

  Result<std::string> missing = platform.read_file(dir / "missing");
  ASSERT_FALSE(missing);
  // Code 2 means a missing file on both targets, so one check serves them.
  EXPECT_NE(missing.error().text.find("(os error 2)"), std::string::npos) << missing.error().text;
}

TEST(Files, FoldersAreCreatedWithParentsAndRemovedWhole) {
  testing::ScratchDir dir;
  Platform& platform = system_platform();
  std::string deep = dir / "a/b/c";
  ASSERT_TRUE(platform.create_directories(deep));
  // A folder that is already there counts as success, also with a separator at the end.
  ASSERT_TRUE(platform.create_directories(deep));
  ASSERT_TRUE(platform.create_directories(deep + platform.separator()));
  EXPECT_EQ(platform.entry_kind(deep), EntryKind::directory);
  ASSERT_TRUE(platform.write_file(dir / "a/b/c/f", "x"));
  ASSERT_TRUE(platform.write_file(dir / "a/f", "x"));

  // a/f is a file, so no folder can be made beneath it.
  Status over_file = platform.create_directories(dir / "a/f/g");
  EXPECT_FALSE(over_file);

  ASSERT_TRUE(platform.remove_tree(dir / "a"));
  EXPECT_EQ(platform.entry_kind(dir / "a"), EntryKind::missing);
  // Removing a tree that is not there is an error, not a quiet success.
  EXPECT_FALSE(platform.remove_tree(dir / "a"));
}

// Times outside what the file system holds are clamped to its ends on both targets: an archive
// time of 2^62 s must not come out as some time in 1970.
TEST(Files, StreamedFileGetsItsModificationTime) {
  testing::ScratchDir dir;
  Platform& platform = system_platform();
  const std::int64_t kYear2100 = 4102444800;
  // Holds the time to set and the range the stored time must fall in. The clamped rows have a
  // range because the end differs between file systems: 2^62 must come out in 2100 or later, and
  // its negative before 1970.
  struct Case {
    std::int64_t set;
    std::int64_t earliest, latest;
  };
  const Case cases[] = {
      {1700000000, 1700000000, 1700000000},
      {std::int64_t{1} << 62, kYear2100, INT64_MAX},
      {INT64_MAX, kYear2100, INT64_MAX},
      {-(std::int64_t{1} << 62), INT64_MIN, -1},
  };
  for (const Case& c : cases) {
    auto file = platform.create_file(dir / "f");
    ASSERT_TRUE(file);
    ASSERT_TRUE((*file)->write("abc"));
    // The time is set after the last write, as a later one would move it to the present. It is
    // checked only after close(), so closing must keep it too.
    Status timed = (*file)->set_modified_time(c.set);
    ASSERT_TRUE(timed) << c.set << ": " << timed.error().text;
    ASSERT_TRUE((*file)->close());
    EXPECT_EQ(testing::read_all(dir / "f"), "abc");
#ifdef _WIN32
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(to_wide(dir / "f").c_str(), GetFileExInfoStandard, &data));
    // A FILETIME counts 100 ns ticks from 1601 in two 32-bit halves. Dividing by 10000000 gives
    // seconds, and 11644473600 of them lie between 1601 and 1970: a count of 0 becomes
    // -11644473600.
    std::int64_t ticks = (static_cast<std::int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                         data.ftLastWriteTime.dwLowDateTime;
    std::int64_t seconds = ticks / 10000000 - 11644473600LL;
#else
    struct stat info {};
    ASSERT_EQ(::stat((dir / "f").c_str(), &info), 0);
    std::int64_t seconds = info.st_mtime;
#endif
    EXPECT_GE(seconds, c.earliest) << c.set;
    EXPECT_LE(seconds, c.latest) << c.set;
  }
}

TEST(Files, FinalPathResolvesTheSameFolderTheSameWay) {
  testing::ScratchDir dir;
  Platform& platform = system_platform();
  ASSERT_TRUE(platform.create_directories(dir / "x/y"));
  Result<std::string> direct = platform.final_path(dir / "x/y");
  Result<std::string> roundabout = platform.final_path(dir / "x/y/../y/.");
  ASSERT_TRUE(direct);
  ASSERT_TRUE(roundabout);
  // The results are compared with each other and not with the scratch path, which may itself lead
  // through a link.
  EXPECT_EQ(*direct, *roundabout);
  EXPECT_FALSE(platform.final_path(dir / "nothing"));
}

// Deep asset trees beneath a long profile folder: every file operation works past 260 characters.
TEST(Files, PathsOfAnyLengthWork) {
  testing::ScratchDir dir;
  Platform& platform = system_platform();
  std::string relative;
  // Six names of 60 characters and five separators make 365 characters before the scratch folder
  // is added, while each name stays within the usual limit for one component.
  for (char c = 'a'; c <= 'f'; ++c) relative += std::string(relative.empty() ? "" : "/") + std::string(60, c);
  std::string deep = dir / relative;
  ASSERT_GT(deep.size(), 360u);
  ASSERT_TRUE(platform.create_directories(deep));
  EXPECT_EQ(platform.entry_kind(deep), EntryKind::directory);
  // The name is one character of three UTF-8 bytes, so long paths are tried with text outside
  // ASCII too.
  std::string file = deep + platform.separator() + "\xe5\x9b\xbe.bin";
  ASSERT_TRUE(platform.write_file(file, "long"));
  EXPECT_EQ(platform.entry_kind(file), EntryKind::file);
  Result<std::string> read = platform.read_file(file);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, "long");
  Result<FileAttributes> attributes = platform.attributes(file);
  ASSERT_TRUE(attributes) << attributes.error().text;
  EXPECT_EQ(attributes->size, 4u);
  Result<std::string> resolved = platform.final_path(deep);
  ASSERT_TRUE(resolved) << resolved.error().text;
  // The scratch folder is resolved as well, since its own final form may differ from the path it
  // was given by.
  Result<std::string> resolved_root = platform.final_path(dir.path());
  ASSERT_TRUE(resolved_root) << resolved_root.error().text;
  // The usual form, as callers compare and show it.
  EXPECT_EQ(*resolved, *resolved_root + deep.substr(dir.path().size()));
  auto stream = platform.create_file(deep + platform.separator() + "streamed");
  ASSERT_TRUE(stream);
  ASSERT_TRUE((*stream)->write("s"));
  ASSERT_TRUE((*stream)->close());
  ASSERT_TRUE(platform.remove_entry(deep + platform.separator() + "streamed"));
  // Removing the topmost of the six folders must take the whole chain with it.
  ASSERT_TRUE(platform.remove_tree(dir / std::string(60, 'a')));
  EXPECT_EQ(platform.entry_kind(dir / std::string(60, 'a')), EntryKind::missing);
}

// Trees deeper than the stand-in's path limit, and deeper than any removal by recursion could
// go, are made folder by folder relative to the one above and removed whole.
TEST(Files, TreesOfAnyDepthAreMadeAndRemoved) {
  struct Case {
    std::size_t depth;
    std::string name;
  };
#ifdef _WIN32
  // Wine looks every folder of a path up again on each call, so a deep tree costs it time by the
  // square of its depth, and its paths end at the Unix limit: 150 short levels here. The removal
  // keeps its folders in a list, not on the stack, at any depth.
  const std::vector<Case> cases = {{150, "d"}};
#else
  // The first tree is about depth, 1500 levels of one letter. The second is about length: 45
  // levels of 101 characters with the separator make 4545, past Linux's path limit of 4096.
  const std::vector<Case> cases = {{1500, "d"}, {45, std::string(100, 'n')}};
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    testing::ScratchDir dir;
    Platform& platform = system_platform();
    Result<std::unique_ptr<Directory>> folder = platform.open_directory(dir.path());
    ASSERT_TRUE(folder) << folder.error().text;
    std::unique_ptr<Directory> current = std::move(*folder);
    for (std::size_t level = 0; level < c.depth; ++level) {
      Result<std::unique_ptr<Directory>> inner = platform.open_or_create_directory(*current, c.name);
      ASSERT_TRUE(inner) << level << ": " << inner.error().text;
      // A file beside every folder on the way.
      ASSERT_TRUE(platform.create_file_in(*current, "f"));
      // The inner folder becomes the parent for the next round and the Directory above it is
      // dropped, so the test does not hold on to every level.
      current = std::move(*inner);
    }
    // Each level adds a separator and at least one character, so a path this long shows that the
    // full depth was reached.
    ASSERT_GT(current->path().size(), 2 * c.depth);
    // The innermost folder is let go first, since Windows may refuse to remove a folder that is
    // still open.
    current.reset();
    ASSERT_TRUE(platform.remove_tree(dir / c.name)) << c.depth;
    EXPECT_EQ(platform.entry_kind(dir / c.name), EntryKind::missing);
  }
}

// What already holds a file's name is replaced, never opened; a folder of that name stays.
TEST(Files, FilesMadeInAFolderReplaceWhatHoldsTheirName) {
  testing::ScratchDir dir;
  Platform& platform = system_platform();
  ASSERT_TRUE(platform.write_file(dir / "file", "old"));
  ASSERT_TRUE(platform.create_directory(dir / "folder"));
  std::unique_ptr<Directory> folder = std::move(*platform.open_directory(dir.path()));
  // One name is taken by a file and one is free; both must end up with the same fresh content.
  for (const char* name : {"file", "new"}) {
    Result<std::unique_ptr<OutputFile>> file = platform.create_file_in(*folder, name);
    ASSERT_TRUE(file) << name << ": " << file.error().text;
    ASSERT_TRUE((*file)->write("fresh"));
    ASSERT_TRUE((*file)->close());
    EXPECT_EQ(testing::read_all(dir / name), "fresh");
  }
  EXPECT_FALSE(platform.create_file_in(*folder, "folder"));
  EXPECT_EQ(platform.entry_kind(dir / "folder"), EntryKind::directory);
  // The other way round, a file is not replaced by a folder.
  EXPECT_FALSE(platform.open_or_create_directory(*folder, "file"));
  // A name must be one plain component. An empty name, a dot name or one with a separator could
  // lead to the folder itself or out of it.
  for (const char* name : {"", ".", "..", "a/b"}) {
    EXPECT_FALSE(platform.create_file_in(*folder, name)) << name;
    EXPECT_FALSE(platform.open_or_create_directory(*folder, name)) << name;
  }
}

#ifdef _WIN32
TEST(Files, LongPathFormIsTheNormalisedFullPath) {
  struct Case {
    const char* path;
    const wchar_t* expected;
  };
  // In the second row b/.. cancels out and the last separator stays. Shares get the UNC form, a
  // path that already has the prefix is passed through with its "..", and an empty path stays
  // empty.
  std::vector<Case> cases = {
      {"C:\\a\\b", L"\\\\?\\C:\\a\\b"},
      {"C:/a/./b/../c/", L"\\\\?\\C:\\a\\c\\"},
      {"C:\\a\\name. ", L"\\\\?\\C:\\a\\name"},
      {"\\\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
      {"//server/share/x/../y", L"\\\\?\\UNC\\server\\share\\y"},
      {"\\\\?\\C:\\as\\is\\..", L"\\\\?\\C:\\as\\is\\.."},
      {"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(to_long_path(c.path), c.expected) << c.path;
  EXPECT_EQ(without_long_prefix(L"\\\\?\\C:\\a"), L"C:\\a");
  // For a share, the UNC prefix turns back into the two leading backslashes.
  EXPECT_EQ(without_long_prefix(L"\\\\?\\UNC\\srv\\share"), L"\\\\srv\\share");
  EXPECT_EQ(without_long_prefix(L"C:\\a"), L"C:\\a");
}
#endif

#ifndef _WIN32
// A link inside the tree is removed as an entry of its own. Following it would delete the file
// kept outside.
TEST(Files, RemoveTreeLeavesLinkTargetsAlone) {
  testing::ScratchDir dir;
  Platform& platform = system_platform();
  ASSERT_TRUE(platform.create_directories(dir / "outside"));
  ASSERT_TRUE(platform.write_file(dir / "outside/keep", "k"));
  ASSERT_TRUE(platform.create_directories(dir / "tree"));
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "tree/link").c_str()), 0);
  EXPECT_EQ(platform.entry_kind(dir / "tree/link"), EntryKind::link);
  ASSERT_TRUE(platform.remove_tree(dir / "tree"));
  EXPECT_EQ(testing::read_all(dir / "outside/keep"), "k");
}

TEST(Environment, InvalidUnicodeIsReportedWithAnEscapedValue) {
  // The byte FF occurs nowhere in UTF-8, so the value cannot be passed on as text.
  testing::ScopedEnv env("VENTREL_TEST_VALUE", "C:\\a\xff");
  EnvironmentValue value = system_platform().environment_variable("VENTREL_TEST_VALUE");
  EXPECT_EQ(value.state, EnvironmentValue::State::not_unicode);
  // The text here is the quoted, escaped form, unlike a found value, which comes back unchanged.
  EXPECT_EQ(value.text, "\"C:\\\\a\\xFF\"");
}

TEST(StandInRegistry, KeepsFirstWrittenOrderAndReplacesValues) {
  testing::ScratchDir data_home;
  // Points the registry's files at the scratch folder, away from the user's own data.
  testing::ScopedEnv env("XDG_DATA_HOME", data_home.path().c_str());
  Platform& platform = system_platform();
  {
    // The key's scope ends before the file is read, so the check does not depend on when values
    // reach the disk.
    auto key = platform.create_registry_key("Software\\Test\\Key");
    ASSERT_TRUE(key) << key.error().text;
    ASSERT_TRUE((*key)->set_string("A", "one \"q\" \\"));
    ASSERT_TRUE((*key)->set_dword("B", 1));
    // The second value for A takes the place of the first, so A still comes before B in the file.
    ASSERT_TRUE((*key)->set_string("A", "two"));
  }
  EXPECT_EQ(testing::read_all(data_home / "ventrel/registry/HKEY_CURRENT_USER/Software/Test/Key.reg"),
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Test\\Key]\n"
            "\"A\"=\"two\"\n\"B\"=dword:00000001\n");
}
#endif

TEST(Environment, ReadsVariablesAsTheyAre) {
  testing::ScopedEnv set("VENTREL_TEST_VALUE", "D:\\中文");
  EnvironmentValue value = system_platform().environment_variable("VENTREL_TEST_VALUE");
  EXPECT_EQ(value.state, EnvironmentValue::State::found);
  EXPECT_EQ(value.text, "D:\\中文");
  // An unset variable must be told apart by its state, not by an empty text.
  testing::ScopedEnv unset("VENTREL_TEST_VALUE", nullptr);
  EXPECT_EQ(system_platform().environment_variable("VENTREL_TEST_VALUE").state,
            EnvironmentValue::State::not_found);
}

}  // namespace
}  // namespace ventrel
