#include "core/install.h"

#include <gtest/gtest.h>

#include "core/dispatch.h"
#include "core/paths.h"
#include "core/payload.h"
#include "tests/payload/tar_builder.h"
#include "tests/support/test_platform.h"

#ifdef _WIN32
#include "platform/win32/wide.h"
#else
#include <unistd.h>
#endif

namespace ventrel {
namespace {

const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tovani";

// A whole user profile of the test's own: local app data (which also holds the stand-in registry
// on Linux) and APPDATA for the Start menu.
class InstallTest : public ::testing::Test {
 protected:
  InstallTest() {
    EXPECT_TRUE(platform_.create_directories(local_));
    platform_.folders[KnownFolder::local_app_data] = local_;
  }

  std::string path(const std::string& relative) { return profile_ / relative; }
  bool exists(const std::string& p) { return platform_.entry_kind(p) != EntryKind::missing; }

  // The DisplayName value of the Uninstall entry, or nothing when it is not there.
  std::optional<std::string> registered(const std::string& value_name) {
#ifdef _WIN32
    wchar_t data[1024];
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, to_wide(kUninstallKey).c_str(), to_wide(value_name).c_str(),
                     RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    return from_wide(data);
#else
    std::string file = local_ + "/ventrel/registry/HKEY_CURRENT_USER/Software/Microsoft/Windows/CurrentVersion/"
                                "Uninstall/Tovani.reg";
    Result<std::string> text = platform_.read_file(file);
    if (!text) return std::nullopt;
    std::string prefix = "\"" + value_name + "\"=\"";
    std::size_t at = text->find(prefix);
    if (at == std::string::npos) return std::nullopt;
    std::size_t begin = at + prefix.size();
    std::string value;
    for (std::size_t i = begin; i < text->size() && (*text)[i] != '"'; ++i) {
      if ((*text)[i] == '\\') ++i;
      value += (*text)[i];
    }
    return value;
#endif
  }

  void forget_registration() {
#ifdef _WIN32
    RegDeleteKeyW(HKEY_CURRENT_USER, to_wide(kUninstallKey).c_str());
#else
    (void)platform_.remove_tree(local_ + "/ventrel");
#endif
  }

  testing::ScratchDir profile_;
  std::string local_ = profile_ / "local";
  testing::ScopedEnv appdata_{"APPDATA", (profile_ / "roaming").c_str()};
  testing::FolderPlatform platform_;
};

TEST_F(InstallTest, InstallsTheEmbeddedApplication) {
  forget_registration();
  std::string chosen = path("Apps 中文");
  std::string folder = chosen + platform_.separator() + "tovani";
  std::string executable = join_path(folder, {"Release", "quillo.exe"}, platform_.separator());

  CommandResult result = perform_install(platform_, chosen);
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text, executable);
  EXPECT_TRUE(platform_.attributes(executable));
  EXPECT_TRUE(exists(join_path(folder, "uninstall.bat", platform_.separator())));
  EXPECT_EQ(registered("DisplayName"), "Tovani");
  EXPECT_EQ(registered("InstallLocation"), folder);
  EXPECT_EQ(registered("DisplayIcon"), executable);
  EXPECT_EQ(registered("DisplayVersion"), app_version_label());
  EXPECT_TRUE(exists(path("roaming/Microsoft/Windows/Start Menu/Programs/Tovani.lnk")));

  // Again: Release is replaced whole, the rest of the install folder stays, the script is rewritten.
  std::string stray = join_path(folder, {"Release", "left-over.dll"}, platform_.separator());
  std::string kept = join_path(folder, "user-settings.json", platform_.separator());
  std::string script = join_path(folder, "uninstall.bat", platform_.separator());
  testing::write_all(stray, "old");
  testing::write_all(kept, "mine");
  testing::write_all(script, "stale");
  // This time through the dispatcher, which hands the unpacking's progress on.
  std::vector<double> shares;
  CommandEvents events{[&](double share) { shares.push_back(share); }};
  dispatch_command(
      "perform_install", nlohmann::json{{"installPath", chosen}},
      [&](bool ok, const nlohmann::json& value) { result = {ok, value.get<std::string>()}; }, platform_, events);
  ASSERT_TRUE(result.ok) << result.text;
  ASSERT_GE(shares.size(), 2u);
  EXPECT_EQ(shares.front(), 0.0);
  EXPECT_EQ(shares.back(), 1.0);
  EXPECT_FALSE(exists(stray));
  EXPECT_EQ(testing::read_all(kept), "mine");
  EXPECT_NE(testing::read_all(script), "stale");
  EXPECT_TRUE(platform_.attributes(executable));
  forget_registration();
}

// A small release of the test's own, so each step's failure can be reached.
UnpackStep unpack_archive(Platform& platform, std::string tar) {
  std::string xz = testing::xz_compress(tar + testing::tar_end());
  return [&platform, xz](const std::string& destination) { return unpack_xz_tar(platform, xz, destination); };
}

TEST_F(InstallTest, PayloadWithoutTheExecutableStopsAfterUnpacking) {
  std::string chosen = path("apps");
  CommandResult result = install_application(
      platform_, chosen, unpack_archive(platform_, testing::tar_file("Release/data/app.so", "code")));
  std::string folder = chosen + platform_.separator() + "tovani";
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text, "安装完成但未找到主程序: " + join_path(folder, {"Release", "quillo.exe"}, platform_.separator()));
  EXPECT_EQ(testing::read_all(join_path(folder, {"Release", "data", "app.so"}, platform_.separator())), "code");
  EXPECT_FALSE(exists(join_path(folder, "uninstall.bat", platform_.separator())));
}

TEST_F(InstallTest, MissingAppDataStopsAtTheStartMenuWithTheApplicationInPlace) {
  forget_registration();
  testing::ScopedEnv unset("APPDATA", nullptr);
  std::string chosen = path("apps");
  CommandResult result =
      install_application(platform_, chosen, unpack_archive(platform_, testing::tar_file("Release/quillo.exe", "exe")));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text, "获取 APPDATA 失败: environment variable not found");
  EXPECT_TRUE(exists(join_path(chosen, {"tovani", "Release", "quillo.exe"}, platform_.separator())));
  EXPECT_EQ(registered("DisplayName"), "Tovani");
  forget_registration();
}

TEST_F(InstallTest, UnpackFailureIsReportedWithItsText) {
  CommandResult result = install_application(platform_, path("apps"), [](const std::string&) {
    return Status(Error{"integrity check failed"});
  });
  EXPECT_EQ(result.text, "解压安装文件失败: integrity check failed");
}

TEST_F(InstallTest, InstallFolderThatCannotBeCreated) {
  testing::write_all(path("file"), "x");
  std::string chosen = path("file");
  Status expected = platform_.create_directories(chosen + platform_.separator() + "tovani");
  ASSERT_FALSE(expected);
  CommandResult result = install_application(platform_, chosen, [](const std::string&) { return Status(); });
  EXPECT_EQ(result.text, "无法创建安装目录: " + expected.error().text);
}

TEST_F(InstallTest, LinksInsideTheOldVersionAreRemovedNotFollowed) {
  std::string outside = path("outside");
  ASSERT_TRUE(platform_.create_directories(outside));
  testing::write_all(outside + platform_.separator() + "precious", "keep me");
  std::string release = join_path(path("apps"), {"tovani", "Release"}, platform_.separator());
  ASSERT_TRUE(platform_.create_directories(release));
  std::string link = release + platform_.separator() + "link";
#ifdef _WIN32
  if (!CreateSymbolicLinkW(to_wide(link).c_str(), to_wide(outside).c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "this system cannot make symbolic links";
  }
#else
  ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
#endif
  CommandResult result = install_application(platform_, path("apps"), [](const std::string&) {
    return Status(Error{"stop here"});
  });
  EXPECT_EQ(result.text, "解压安装文件失败: stop here");
  EXPECT_FALSE(exists(release));
  EXPECT_EQ(testing::read_all(outside + platform_.separator() + "precious"), "keep me");
}

#ifdef _WIN32
TEST_F(InstallTest, FileHeldOpenInTheOldVersionStopsBeforeUnpacking) {
  std::string release = join_path(path("apps"), {"tovani", "Release"}, platform_.separator());
  ASSERT_TRUE(platform_.create_directories(release));
  std::string running = release + "\\quillo.exe";
  testing::write_all(running, "running");
  // Like a running executable: open without delete sharing.
  HANDLE held = CreateFileW(to_wide(running).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  bool unpacked = false;
  CommandResult result = install_application(platform_, path("apps"), [&](const std::string&) {
    unpacked = true;
    return Status();
  });
  CloseHandle(held);
  EXPECT_EQ(result.text, "无法清理旧版本: " + system_error_text(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(unpacked);
}
#endif

TEST(InstallPaths, JoiningRule) {
  struct Case {
    std::string chosen;
    std::string folder;
  };
  const Case cases[] = {
      {"D:\\Apps", "D:\\Apps\\tovani"}, {"D:\\", "D:\\tovani"}, {"D:/", "D:/tovani"},
      {"D:", "D:tovani"},               {"", "tovani"},         {"relative\\.", "relative\\.\\tovani"},
  };
  for (const Case& c : cases) EXPECT_EQ(join_path(c.chosen, "tovani", '\\'), c.folder) << c.chosen;
  EXPECT_EQ(join_path("D:\\Apps", {"tovani", "Release", "quillo.exe"}, '\\'), "D:\\Apps\\tovani\\Release\\quillo.exe");
}

}  // namespace
}  // namespace ventrel
