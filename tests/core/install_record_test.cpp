#include "core/install_record.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "core/command.h"
#include "core/replace_file.h"
#include "identity.h"
#include "tests/support/busy_platform.h"
#include "tests/support/test_platform.h"

#include <chrono>
#include <future>

#ifdef _WIN32
#include "platform/win32/errors.h"
#include "platform/win32/wide.h"
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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
  std::string record() { return scratch_ / std::string(identity::kRecordFileName); }

  testing::ScratchDir scratch_;
  testing::FolderPlatform platform_;
};

TEST_F(InstallRecordTest, SavedPathIsProposedAgain) {
  EXPECT_EQ(get_default_install_path(platform_), scratch_.path());

  CommandResult saved = save_install_path(platform_, "D:\\Apps");
  EXPECT_TRUE(saved.ok());
  EXPECT_EQ(answer_text(saved), "安装路径已保存");
  EXPECT_EQ(testing::read_all(record()), "{\n  \"install_path\": \"D:\\\\Apps\"\n}");
  EXPECT_EQ(get_default_install_path(platform_), "D:\\Apps");

  // A folder that no longer exists is proposed unchanged; saving again keeps only the new path.
  ASSERT_TRUE(save_install_path(platform_, "Z:\\gone\\\"quoted\"\t").ok());
  EXPECT_EQ(get_default_install_path(platform_), "Z:\\gone\\\"quoted\"\t");
}

// The longest path Windows takes is 32,767 UTF-16 units. One that long is proposed again however
// its characters stand in the record: as they are, as three bytes of UTF-8 each, or escaped as
// \u00XX, six bytes each, the largest a record can be.
TEST_F(InstallRecordTest, TheLongestPathIsProposedAgain) {
  constexpr std::size_t kLongestPath = 32767;
  const std::string drive = "D:\\";
  struct Case {
    const char* what;
    std::string character;  // one UTF-16 unit
  };
  const Case cases[] = {{"ASCII", "a"}, {"Chinese", "软"}, {"control characters", "\x01"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = drive;
    for (std::size_t i = drive.size(); i < kLongestPath; ++i) path += c.character;
    CommandResult saved = save_install_path(platform_, path);
    ASSERT_TRUE(saved.ok()) << answer_text(saved);
    EXPECT_EQ(get_default_install_path(platform_), path);
  }
}

TEST_F(InstallRecordTest, UnusableRecordFallsBackToLocalAppData) {
  for (const std::string& text : {std::string("{\n  \"install_path\": \"\"\n}"), std::string("\xEF\xBB\xBF[\"x\"]"),
                                  std::string("[\"x\"]trailing"), std::string("{\"install_path\":\"\xc3\"}"),
                                  // The system would stop reading the path at the NUL.
                                  std::string("{\"install_path\":\"D:\\\\Apps\\u0000x\"}")}) {
    testing::write_all(record(), text);
    EXPECT_EQ(get_default_install_path(platform_), scratch_.path()) << text;
  }
  // A folder in the record's place cannot be read.
  ASSERT_TRUE(platform_.remove_entry(record()));
  ASSERT_TRUE(platform_.create_directory(record()));
  EXPECT_EQ(get_default_install_path(platform_), scratch_.path());
}

#ifndef _WIN32
// Whatever stands in the record's place that is not a regular file is no record: it is not read at
// all, so nothing waits on a FIFO's writer or reads a device that never ends.
TEST_F(InstallRecordTest, RecordThatIsNotARegularFileIsNoRecord) {
  const std::string huge = scratch_ / "huge";
  testing::write_all(huge, "");
  ASSERT_EQ(::truncate(huge.c_str(), 8LL << 30), 0);
  struct Case {
    const char* what;
    int (*make)(const std::string& record, const std::string& huge);
  };
  const Case cases[] = {
      {"a link to /dev/zero", [](const std::string& r, const std::string&) { return ::symlink("/dev/zero", r.c_str()); }},
      {"a FIFO", [](const std::string& r, const std::string&) { return ::mkfifo(r.c_str(), 0600); }},
      {"a link to a FIFO", [](const std::string& r, const std::string&) {
         return ::mkfifo((r + ".fifo").c_str(), 0600) != 0 ? -1 : ::symlink((r + ".fifo").c_str(), r.c_str());
       }},
      {"a link to an 8 GiB file", [](const std::string& r, const std::string& h) { return ::symlink(h.c_str(), r.c_str()); }},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.make(record(), huge), 0) << c.what;
    std::future<std::string> proposed = std::async(std::launch::async, [&] { return get_default_install_path(platform_); });
    if (proposed.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
      ADD_FAILURE() << c.what << ": still reading after two minutes";
      // Lets a reader waiting on the FIFO go, so that the test can end.
      ::close(::open(record().c_str(), O_WRONLY | O_NONBLOCK));
    }
    EXPECT_EQ(proposed.get(), scratch_.path()) << c.what;
    ASSERT_TRUE(platform_.remove_entry(record()));
    (void)platform_.remove_entry(record() + ".fifo");
  }
}
#endif

TEST_F(InstallRecordTest, PathHoldingANulIsRefusedAndTheRecordKept) {
  ASSERT_TRUE(save_install_path(platform_, "D:\\Old").ok());
  CommandResult saved = save_install_path(platform_, std::string("D:\\Apps\0x", 9));
  EXPECT_FALSE(saved.ok());
  EXPECT_EQ(answer_text(saved), "安装路径无效: 含有空字符 (U+0000)");
  EXPECT_EQ(get_default_install_path(platform_), "D:\\Old");
}

// The test's platform whose disk is full: writing a file's data fails after the file was made, at
// the write itself, or only when the data is pushed to the disk or the file is closed (as a network
// drive reports lost data).
class FullDiskPlatform : public testing::FolderPlatform {
 public:
  enum class FailsAt { write, flush, close };
  FailsAt fails_at = FailsAt::write;
  const std::string failure_text = system_error_text(
#ifdef _WIN32
      ERROR_DISK_FULL
#else
      ENOSPC
#endif
  );

  Result<std::unique_ptr<OutputFile>> create_file(const std::string& path) override {
    Result<std::unique_ptr<OutputFile>> file = FolderPlatform::create_file(path);
    if (!file) return file;
    return std::unique_ptr<OutputFile>(std::make_unique<FullFile>(std::move(*file), *this));
  }

 private:
  class FullFile : public OutputFile {
   public:
    FullFile(std::unique_ptr<OutputFile> file, const FullDiskPlatform& disk) : file_(std::move(file)), disk_(disk) {}
    Status write(std::string_view bytes) override {
      if (disk_.fails_at != FailsAt::write) return file_->write(bytes);
      (void)file_->write(bytes.substr(0, bytes.size() / 2));
      return Error{disk_.failure_text};
    }
    Status set_modified_time(std::int64_t seconds) override { return file_->set_modified_time(seconds); }
    Status flush() override {
      Status flushed = file_->flush();
      return disk_.fails_at == FailsAt::flush ? Error{disk_.failure_text} : flushed;
    }
    Status close() override {
      Status closed = file_->close();
      return disk_.fails_at == FailsAt::close ? Error{disk_.failure_text} : closed;
    }

   private:
    std::unique_ptr<OutputFile> file_;
    const FullDiskPlatform& disk_;
  };
};

TEST_F(InstallRecordTest, FailedWriteLeavesThePreviousRecordWhole) {
  ASSERT_TRUE(save_install_path(platform_, "D:\\Old").ok());
  for (FullDiskPlatform::FailsAt fails_at :
       {FullDiskPlatform::FailsAt::write, FullDiskPlatform::FailsAt::flush, FullDiskPlatform::FailsAt::close}) {
    SCOPED_TRACE(static_cast<int>(fails_at));
    FullDiskPlatform full;
    full.folders = platform_.folders;
    full.fails_at = fails_at;
    CommandResult saved = save_install_path(full, "D:\\A much longer path than the one before");
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(answer_text(saved), "写入文件失败: " + full.failure_text);
    EXPECT_EQ(testing::read_all(record()), "{\n  \"install_path\": \"D:\\\\Old\"\n}");
    EXPECT_EQ(platform_.entry_kind(record() + kReplacementSuffix), EntryKind::missing);
  }
}

TEST_F(InstallRecordTest, LinkInTheRecordsPlaceIsReplacedNotWrittenThrough) {
  std::string elsewhere = scratch_ / "elsewhere.json";
  testing::write_all(elsewhere, "not a record");
  std::string temporary_target = scratch_ / "temporary-target";
  testing::write_all(temporary_target, "not a record either");
#ifdef _WIN32
  for (auto [link, target] : {std::pair(record(), elsewhere), std::pair(record() + kReplacementSuffix, temporary_target)}) {
    if (!CreateSymbolicLinkW(to_wide(link).c_str(), to_wide(target).c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
      GTEST_SKIP() << "this system cannot make symbolic links";
    }
  }
#else
  ASSERT_EQ(::symlink(elsewhere.c_str(), record().c_str()), 0);
  ASSERT_EQ(::symlink(temporary_target.c_str(), (record() + kReplacementSuffix).c_str()), 0);
#endif
  ASSERT_TRUE(save_install_path(platform_, "D:\\Apps").ok());
  EXPECT_EQ(platform_.entry_kind(record()), EntryKind::file);
  EXPECT_EQ(testing::read_all(record()), "{\n  \"install_path\": \"D:\\\\Apps\"\n}");
  EXPECT_EQ(testing::read_all(elsewhere), "not a record");
  EXPECT_EQ(testing::read_all(temporary_target), "not a record either");
  EXPECT_EQ(platform_.entry_kind(record() + kReplacementSuffix), EntryKind::missing);
}

TEST_F(InstallRecordTest, MissingLocalAppDataFolder) {
  platform_.folders.clear();
  EXPECT_EQ(get_default_install_path(platform_), "");
  CommandResult saved = save_install_path(platform_, "D:\\Apps");
  EXPECT_FALSE(saved.ok());
  EXPECT_EQ(answer_text(saved), "无法获取本地数据目录");
}

TEST_F(InstallRecordTest, UnwritableRecordReportsTheSystemText) {
  ASSERT_TRUE(platform_.create_directory(record()));
  Status expected = platform_.write_file(record(), "x");
  ASSERT_FALSE(expected);
  CommandResult saved = save_install_path(platform_, "D:\\Apps");
  EXPECT_FALSE(saved.ok());
  EXPECT_EQ(answer_text(saved), "写入文件失败: " + expected.error().text);
  EXPECT_NE(answer_text(saved).find(" (os error "), std::string::npos);
}

// A read-only record cannot be replaced, and no wait mends that: the write fails at once, and the
// record saved before stays. On Linux the test runs as root, where permission bits do not stop a
// rename and the immutable flag does. Windows will not rename over a file with the read-only
// attribute ("access denied", as for a file another process holds); Wine's rename replaces it, so
// the test's platform answers there as Windows does, through the platform's own decision.
#ifdef _WIN32
class ReadOnlyRefusingPlatform : public testing::BusyPlatform {
 public:
  Status rename_entry(const std::string& from, const std::string& to) override {
    DWORD attributes = GetFileAttributesW(to_wide(to).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
      return win32_error(ERROR_ACCESS_DENIED, FileOperation::rename, target_kind(attributes));
    }
    return BusyPlatform::rename_entry(from, to);
  }
};
#endif

TEST_F(InstallRecordTest, ReadOnlyRecordIsRefusedAtOnceAndKept) {
  ASSERT_TRUE(save_install_path(platform_, "D:\\Old").ok());
#ifdef _WIN32
  ReadOnlyRefusingPlatform platform;
  ASSERT_TRUE(SetFileAttributesW(to_wide(record()).c_str(), FILE_ATTRIBUTE_READONLY));
  const std::string refusal = system_error_text(ERROR_ACCESS_DENIED);
#else
  testing::BusyPlatform platform;
  if (!testing::set_immutable(record(), true)) GTEST_SKIP() << "this file system cannot make a file read-only for root";
  const std::string refusal = system_error_text(EPERM);
#endif
  platform.folders = platform_.folders;
  CommandResult saved = save_install_path(platform, "D:\\New");
#ifdef _WIN32
  SetFileAttributesW(to_wide(record()).c_str(), FILE_ATTRIBUTE_NORMAL);
#else
  testing::set_immutable(record(), false);
#endif
  EXPECT_EQ(answer_text(saved), "写入文件失败: " + refusal);
  EXPECT_EQ(platform.slept_ms(), 0u);
  EXPECT_EQ(get_default_install_path(platform_), "D:\\Old");
  EXPECT_EQ(platform_.entry_kind(record() + kReplacementSuffix), EntryKind::missing);
}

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
  std::string record = *local + platform.separator() + std::string(identity::kRecordFileName);
  ASSERT_TRUE(save_install_path(platform, "C:\\程序").ok());
  EXPECT_EQ(testing::read_all(record), "{\n  \"install_path\": \"C:\\\\程序\"\n}");
  EXPECT_EQ(get_default_install_path(platform), "C:\\程序");
  ASSERT_TRUE(platform.remove_entry(record));
  EXPECT_EQ(get_default_install_path(platform), *local);
}

}  // namespace
}  // namespace ventrel
