#include "core/install_record.h"

#include <gtest/gtest.h>

#include "core/command.h"
#include "tests/support/test_platform.h"

#ifdef _WIN32
#include "platform/win32/wide.h"
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace ventrel {
namespace {

TEST(InstallRecordFormat, WritesThreeLinesWithMinimalEscaping) {
  struct Case {
    std::string path;
    std::string value;  // as it stands in the file, quotes included
  };
  const Case cases[] = {
      {"D:\\Apps", "\"D:\\\\Apps\""},
      {"", "\"\""},
      {"a\"b", "\"a\\\"b\""},
      {std::string("\b\t\n\f\r", 5), "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {"C:/程序/Tovani é", "\"C:/程序/Tovani é\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(serialize_install_log(c.path), "{\n  \"install_path\": " + c.value + "\n}");
    EXPECT_EQ(parse_install_log(serialize_install_log(c.path)), c.path);
  }
}

TEST(InstallRecordFormat, ReadsEveryAcceptedForm) {
  struct Case {
    std::string text;
    std::string path;
  };
  const Case cases[] = {
      {"{\"install_path\":\"D:\\\\Apps\"}", "D:\\Apps"},
      {" \t\r\n{\"install_path\" : \"x\"}\n\r\t ", "x"},
      {"{\"other\":{\"install_path\":1,\"a\":[1,2,{}]},\"install_path\":\"x\",\"n\":null}", "x"},
      {"[\"D:\\\\Apps\"]", "D:\\Apps"},
      {"{\"install_path\":\"\\u4e2d\\ud83d\\ude00\\/\"}", "中😀/"},
      {"{\"install_path\":\"\"}", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_install_log(c.text), c.path) << c.text;
}

TEST(InstallRecordFormat, RejectsEverythingElse) {
  const std::string cases[] = {
      "",
      "   ",
      "\xEF\xBB\xBF{\"install_path\":\"x\"}",
      "{\"install_path\":\"x\"} x",
      "{\"install_path\":\"x\"}{}",
      "{\"install_path\":\"x\",\"install_path\":\"y\"}",
      "{\"install_path\":\"x\",\"install_path\":\"x\"}",
      "{\"install_path\":1}",
      "{\"install_path\":null}",
      "{\"install_path\":[\"x\"]}",
      "{\"Install_path\":\"x\"}",
      "{}",
      "[]",
      "[\"a\",\"b\"]",
      "[1]",
      "\"x\"",
      "1",
      "true",
      "null",
      "{\"install_path\":\"\xff\"}",
      "{\"install_path\":\"\\ud800\"}",
      "{\"install_path\":\"\\udc00x\"}",
      "{\"install_path\":\"a\tb\"}",
      "{\"install_path\":\"x\",\"other\":[1,}",
      "{\"install_path\":\"x\",}",
  };
  for (const std::string& text : cases) EXPECT_EQ(parse_install_log(text), std::nullopt) << text;
}

class InstallRecordTest : public ::testing::Test {
 protected:
  InstallRecordTest() { platform_.folders[KnownFolder::local_app_data] = scratch_.path(); }
  std::string record() { return scratch_ / std::string(kRecordFileName); }

  testing::ScratchDir scratch_;
  testing::FolderPlatform platform_;
};

TEST_F(InstallRecordTest, SavedPathIsProposedAgain) {
  EXPECT_EQ(get_default_install_path(platform_), scratch_.path());

  CommandResult saved = save_install_path(platform_, "D:\\Apps");
  EXPECT_TRUE(saved.ok);
  EXPECT_EQ(saved.text, "安装路径已保存");
  EXPECT_EQ(testing::read_all(record()), "{\n  \"install_path\": \"D:\\\\Apps\"\n}");
  EXPECT_EQ(get_default_install_path(platform_), "D:\\Apps");

  // A folder that no longer exists is proposed unchanged; saving again keeps only the new path.
  ASSERT_TRUE(save_install_path(platform_, "Z:\\gone\\\"quoted\"\t").ok);
  EXPECT_EQ(get_default_install_path(platform_), "Z:\\gone\\\"quoted\"\t");
}

TEST_F(InstallRecordTest, UnusableRecordFallsBackToLocalAppData) {
  for (const std::string& text : {std::string("{\n  \"install_path\": \"\"\n}"), std::string("\xEF\xBB\xBF[\"x\"]"),
                                  std::string("[\"x\"]trailing"), std::string("{\"install_path\":\"\xc3\"}")}) {
    testing::write_all(record(), text);
    EXPECT_EQ(get_default_install_path(platform_), scratch_.path()) << text;
  }
  // A folder in the record's place cannot be read.
  ASSERT_TRUE(platform_.remove_entry(record()));
  ASSERT_TRUE(platform_.create_directory(record()));
  EXPECT_EQ(get_default_install_path(platform_), scratch_.path());
}

TEST_F(InstallRecordTest, MissingLocalAppDataFolder) {
  platform_.folders.clear();
  EXPECT_EQ(get_default_install_path(platform_), "");
  CommandResult saved = save_install_path(platform_, "D:\\Apps");
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.text, "无法获取本地数据目录");
}

TEST_F(InstallRecordTest, UnwritableRecordReportsTheSystemText) {
  ASSERT_TRUE(platform_.create_directory(record()));
  Status expected = platform_.write_file(record(), "x");
  ASSERT_FALSE(expected);
  CommandResult saved = save_install_path(platform_, "D:\\Apps");
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.text, "写入文件失败: " + expected.error().text);
  EXPECT_NE(saved.text.find(" (os error "), std::string::npos);
}

#ifndef _WIN32
// Running as root, permission bits do not stop a write; the immutable flag does.
bool set_immutable(const std::string& path, bool on) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

TEST_F(InstallRecordTest, ReadOnlyRecordStaysReadable) {
  ASSERT_TRUE(save_install_path(platform_, "D:\\Old").ok);
  if (!set_immutable(record(), true)) GTEST_SKIP() << "this file system cannot make a file read-only for root";
  CommandResult saved = save_install_path(platform_, "D:\\New");
  set_immutable(record(), false);
  EXPECT_EQ(saved.text, "写入文件失败: " + system_error_text(EPERM));
  EXPECT_EQ(get_default_install_path(platform_), "D:\\Old");
}
#endif

// The real known folder: the prefix's AppData\Local under Wine, XDG_DATA_HOME on Linux.
TEST(InstallRecordOnSystem, RecordLandsInTheLocalAppDataFolder) {
  Platform& platform = system_platform();
#ifndef _WIN32
  testing::ScratchDir data_home;
  testing::ScopedEnv env("XDG_DATA_HOME", data_home.path().c_str());
#endif
  Result<std::string> local = platform.known_folder(KnownFolder::local_app_data);
  ASSERT_TRUE(local) << local.error().text;
#ifdef _WIN32
  EXPECT_NE(local->find("AppData\\Local"), std::string::npos) << *local;
#else
  EXPECT_EQ(*local, data_home.path());
#endif
  std::string record = *local + platform.separator() + std::string(kRecordFileName);
  ASSERT_TRUE(save_install_path(platform, "C:\\程序").ok);
  EXPECT_EQ(testing::read_all(record), "{\n  \"install_path\": \"C:\\\\程序\"\n}");
  EXPECT_EQ(get_default_install_path(platform), "C:\\程序");
  ASSERT_TRUE(platform.remove_entry(record));
  EXPECT_EQ(get_default_install_path(platform), *local);
}

}  // namespace
}  // namespace ventrel
