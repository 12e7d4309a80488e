/*
 * Checks that create_log_file() makes a new file and refuses a name already taken, that the
 * resulting LogFile writes at its end or from an offset, and what temp_folder() and
 * system_description() report. The log tests work in scratch folders and look at what is on disk
 * afterwards. The link cases need make_file_link() to have made real links and are skipped
 * otherwise.
 */
#include "platform/log_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "tests/support/test_platform.h"

#ifdef _WIN32
#include "platform/win32/wide.h"
#endif

namespace ventrel {
namespace {

// Wine's CreateSymbolicLinkW says yes and makes nothing: what is at the name decides.
bool make_file_link(const std::string& link, const std::string& target) {
#ifdef _WIN32
  // The flag lets an account without the symbolic link privilege make links where Developer Mode
  // is on.
  CreateSymbolicLinkW(to_wide(link).c_str(), to_wide(target).c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
#else
  (void)::symlink(target.c_str(), link.c_str());
#endif
  return system_platform().entry_kind(link) == EntryKind::link;
}

TEST(LogFile, IsMadeAfreshAndWrittenAtTheEndOrFromAnOffset) {
  testing::ScratchDir scratch;
  const std::string path = scratch / "run.log";
  std::unique_ptr<LogFile> file = create_log_file(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->path(), path);
  EXPECT_TRUE(file->append("head\n"));
  EXPECT_TRUE(file->append("tail 1\ntail 2\n"));
  // "head\n" is 5 bytes, so offset 5 is where "tail 1" starts. The 14 bytes from there give way to
  // 9, and what is left of the old tail must be cut off: the next append lands at byte 14, right
  // after "new tail\n".
  EXPECT_TRUE(file->rewrite(5, "new tail\n"));
  EXPECT_TRUE(file->append("last\n"));
  // Others may read it while it is written.
  EXPECT_EQ(testing::read_all(path), "head\nnew tail\nlast\n");
}

// Nothing already at the name is ever opened: not a file, not a folder, not a link, dangling or
// not, whose target would be written or made.
TEST(LogFile, NothingAtTheNameIsOpenedOrFollowed) {
  testing::ScratchDir scratch;
  Platform& platform = system_platform();
  const std::string target = scratch / "target.txt";
  testing::write_all(target, "keep");
  const std::string file = scratch / "file.log";
  testing::write_all(file, "earlier");
  const std::string folder = scratch / "folder.log";
  ASSERT_TRUE(platform.create_directory(folder));
  EXPECT_FALSE(create_log_file(file));
  EXPECT_EQ(testing::read_all(file), "earlier");
  EXPECT_FALSE(create_log_file(folder));
  EXPECT_EQ(platform.entry_kind(folder), EntryKind::directory);

  const std::string link = scratch / "link.log";
  const std::string dangling = scratch / "dangling.log";
  const std::string missing = scratch / "made-through-a-link.txt";
  // The skip comes after the file and folder checks, so those still count where links cannot be
  // made.
  if (!make_file_link(link, target) || !make_file_link(dangling, missing)) {
    GTEST_SKIP() << "links cannot be made here (Wine): wine_links_test plants them from the Linux side";
  }
  EXPECT_FALSE(create_log_file(link));
  EXPECT_FALSE(create_log_file(dangling));
  EXPECT_EQ(testing::read_all(target), "keep");
  EXPECT_EQ(platform.entry_kind(missing), EntryKind::missing);
}

TEST(SystemFacts, TempFolderComesFromTheEnvironment) {
  testing::ScratchDir scratch;
#ifdef _WIN32
  // The separator at the end must be gone from the result.
  testing::ScopedEnv tmp("TMP", (scratch.path() + "\\").c_str());
#else
  testing::ScopedEnv tmp("TMPDIR", (scratch.path() + "/").c_str());
#endif
  EXPECT_EQ(temp_folder(), scratch.path());
#ifndef _WIN32
  testing::ScopedEnv unset("TMPDIR", nullptr);
  // With the variable unset, the answer is the fixed fallback.
  EXPECT_EQ(temp_folder(), "/tmp");
#endif
}

TEST(SystemFacts, SystemLineNamesTheSystemAndItsLanguage) {
  const std::string line = system_description();
#ifdef _WIN32
  // rfind() from position 0 can only match at the start, which makes it a prefix test. The version
  // and language differ between machines, so only the fixed words are checked.
  EXPECT_TRUE(line.rfind("Windows ", 0) == 0 && line.find(", UI language ") != std::string::npos) << line;
#else
  EXPECT_TRUE(line.rfind("Linux ", 0) == 0 && line.find(", locale ") != std::string::npos) << line;
#endif
}

}  // namespace
}  // namespace ventrel
