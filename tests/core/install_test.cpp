#include "core/install.h"

#include <gtest/gtest.h>

#include "core/dispatch.h"
#include "core/held_retry.h"
#include "core/paths.h"
#include "core/payload.h"
#include "core/replace_file.h"
#include "core/run_log.h"
#include "core/uninstall.h"
#include "identity.h"
#include "tests/support/busy_platform.h"
#include "tests/support/tar_builder.h"
#include "tests/support/registry_view.h"
#include "tests/support/stopping_platform.h"
#include "tests/support/test_platform.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include "platform/win32/system_function.h"
#include "platform/win32/wide.h"
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace ventrel {
namespace {


// An archive path below the release folder: release_entry("data/app.so").
std::string release_entry(const std::string& below) { return std::string(identity::kReleaseFolder) + "/" + below; }

#ifdef _WIN32
const std::uint32_t kAccessDenied = ERROR_ACCESS_DENIED;
#else
const std::uint32_t kAccessDenied = EACCES;
#endif

// Paths between our UTF-8 texts and std::filesystem, whatever the system's narrow code page.
std::filesystem::path fs_path(const std::string& text) { return std::u8string(text.begin(), text.end()); }
std::string text_of(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The test's platform, which can be stopped at any change (StoppingPlatform), with two more faults
// it can be asked for: a disk that fills up after so many bytes of file data, and folders whose
// removal the system refuses (as Windows does while a file in them is open).
class FaultyPlatform : public testing::StoppingPlatform {
 public:
  std::uint64_t free_bytes = UINT64_MAX;
  bool removals_refused = false;
  // Writes of a file of this name, folders made under a name ending so, and renames onto this
  // path are refused ("access denied", which no wait mends).
  std::string writes_refused_named;
  std::string folders_refused_ending;
  std::string renames_refused_onto;
  // Called after each rename that succeeded.
  std::function<void(const std::string& from, const std::string& to)> after_rename;

  Status write_file(const std::string& path, std::string_view bytes) override {
    if (!writes_refused_named.empty() && ends_with(path, writes_refused_named)) return Error{system_error_text(kAccessDenied)};
    return StoppingPlatform::write_file(path, bytes);
  }
  Status create_directory(const std::string& path) override {
    if (!folders_refused_ending.empty() && ends_with(path, folders_refused_ending)) return Error{system_error_text(kAccessDenied)};
    return StoppingPlatform::create_directory(path);
  }
  Status rename_entry(const std::string& from, const std::string& to) override {
    if (to == renames_refused_onto) return Error{system_error_text(kAccessDenied)};
    Status renamed = StoppingPlatform::rename_entry(from, to);
    if (renamed && after_rename) after_rename(from, to);
    return renamed;
  }

  Result<std::unique_ptr<OutputFile>> create_file(const std::string& path) override {
    Result<std::unique_ptr<OutputFile>> file = StoppingPlatform::create_file(path);
    if (!file) return file;
    return std::unique_ptr<OutputFile>(std::make_unique<FillingFile>(std::move(*file), free_bytes));
  }
  Result<std::unique_ptr<OutputFile>> create_file_in(Directory& folder, const std::string& name) override {
    Result<std::unique_ptr<OutputFile>> file = StoppingPlatform::create_file_in(folder, name);
    if (!file) return file;
    return std::unique_ptr<OutputFile>(std::make_unique<FillingFile>(std::move(*file), free_bytes));
  }
  Status remove_tree(const std::string& path) override {
    if (removals_refused) return Error{system_error_text(kAccessDenied)};
    return StoppingPlatform::remove_tree(path);
  }

 private:
  static bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), std::string::npos, end) == 0;
  }

  class FillingFile : public OutputFile {
   public:
    FillingFile(std::unique_ptr<OutputFile> file, std::uint64_t& free_bytes) : file_(std::move(file)), free_(free_bytes) {}
    Status write(std::string_view bytes) override {
      if (free_ == UINT64_MAX) return file_->write(bytes);
      std::size_t fits = bytes.size() < free_ ? bytes.size() : static_cast<std::size_t>(free_);
      free_ -= fits;
      Status written = file_->write(bytes.substr(0, fits));
      if (written && fits < bytes.size()) return Error{system_error_text(testing::kDiskFull)};
      return written;
    }
    Status set_modified_time(std::int64_t unix_seconds) override { return file_->set_modified_time(unix_seconds); }
    Status flush() override { return file_->flush(); }
    Status close() override { return file_->close(); }

   private:
    std::unique_ptr<OutputFile> file_;
    std::uint64_t& free_;
  };
};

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

  // The names directly in a folder: after an install, nothing of the installer's may be left
  // beside Release.
  static std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fs_path(folder), error)) {
      names.insert(text_of(entry.path().filename()));
    }
    return names;
  }

  // A string value of the Uninstall entry, or nothing when it is not there.
  std::optional<std::string> registered(const std::string& value_name) {
    return testing::registry_string(local_, identity::kUninstallKey, value_name);
  }

  void forget_registration() {
#ifdef _WIN32
    RegDeleteKeyW(HKEY_CURRENT_USER, to_wide(identity::kUninstallKey).c_str());
#else
    (void)platform_.remove_tree(local_ + "/ventrel");
#endif
  }

  testing::ScratchDir profile_;
  std::string local_ = profile_ / "local";
  testing::ScopedEnv appdata_{"APPDATA", (profile_ / "roaming").c_str()};
  FaultyPlatform platform_;
};

TEST_F(InstallTest, InstallsTheEmbeddedApplication) {
  forget_registration();
  std::string chosen = path("Apps 中文");
  std::string folder = chosen + platform_.separator() + identity::kFolderName;
  std::string executable = join_path(folder, {identity::kReleaseFolder, identity::kExecutable}, platform_.separator());

  CommandResult result = perform_install(platform_, chosen);
  ASSERT_TRUE(result.ok()) << answer_text(result);
  EXPECT_EQ(answer_text(result), executable);
  EXPECT_TRUE(platform_.attributes(executable));
  EXPECT_TRUE(exists(join_path(folder, "uninstall.bat", platform_.separator())));
  EXPECT_EQ(registered("DisplayName"), identity::kDisplayName);
  EXPECT_EQ(registered("InstallLocation"), folder);
  EXPECT_EQ(registered("DisplayIcon"), executable);
  EXPECT_EQ(registered("DisplayVersion"), app_version_label());
  EXPECT_TRUE(exists(path("roaming/Microsoft/Windows/Start Menu/Programs/" + std::string(identity::kLinkFileName))));

  // Again: Release is replaced whole, the rest of the install folder stays, the script is rewritten.
  std::string stray = join_path(folder, {identity::kReleaseFolder, "left-over.dll"}, platform_.separator());
  std::string kept = join_path(folder, "user-settings.json", platform_.separator());
  std::string script = join_path(folder, "uninstall.bat", platform_.separator());
  testing::write_all(stray, "old");
  testing::write_all(kept, "mine");
  testing::write_all(script, "stale");
  // This time through the dispatcher, which hands the unpacking's progress on.
  std::vector<double> shares;
  CommandEvents events{[&](double share) { shares.push_back(share); }};
  result = *dispatch_command("perform_install", nlohmann::json{{"installPath", chosen}}, platform_, events);
  ASSERT_TRUE(result.ok()) << answer_text(result);
  ASSERT_GE(shares.size(), 2u);
  EXPECT_EQ(shares.front(), 0.0);
  EXPECT_EQ(shares.back(), 1.0);
  EXPECT_FALSE(exists(stray));
  EXPECT_EQ(testing::read_all(kept), "mine");
  EXPECT_NE(testing::read_all(script), "stale");
  EXPECT_TRUE(platform_.attributes(executable));
  EXPECT_EQ(names_in(folder), (std::set<std::string>{identity::kReleaseFolder, "uninstall.bat", "user-settings.json"}));
  forget_registration();
}

// A small release of the test's own, so each step's failure can be reached.
UnpackStep unpack_archive(Platform& platform, std::string tar) {
  std::string xz = testing::xz_compress(tar + testing::tar_end());
  return [&platform, xz](const std::string& destination) { return unpack_xz_tar(platform, xz, destination); };
}

TEST_F(InstallTest, PayloadWithoutTheExecutableStopsAfterUnpackingAndTakesItBack) {
  std::string chosen = path("apps");
  CommandResult result = install_application(
      platform_, chosen, unpack_archive(platform_, testing::tar_file(release_entry("data/app.so"), "code")));
  std::string folder = chosen + platform_.separator() + identity::kFolderName;
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(answer_text(result), "安装包中未找到主程序: " + join_path(identity::kReleaseFolder, identity::kExecutable, platform_.separator()));
  EXPECT_FALSE(exists(join_path(folder, identity::kReleaseFolder, platform_.separator())));
  EXPECT_FALSE(exists(join_path(folder, "uninstall.bat", platform_.separator())));
}

TEST_F(InstallTest, MissingAppDataStopsAtTheStartMenuWithTheApplicationInPlace) {
  forget_registration();
  testing::ScopedEnv unset("APPDATA", nullptr);
  std::string chosen = path("apps");
  CommandResult result =
      install_application(platform_, chosen, unpack_archive(platform_, testing::tar_file(release_entry(identity::kExecutable), "exe")));
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(answer_text(result), "获取 APPDATA 失败: environment variable not found");
  EXPECT_TRUE(exists(join_path(chosen, {identity::kFolderName, identity::kReleaseFolder, identity::kExecutable}, platform_.separator())));
  EXPECT_EQ(registered("DisplayName"), identity::kDisplayName);
  forget_registration();
}

TEST_F(InstallTest, UnpackFailureIsReportedWithItsText) {
  CommandResult result = install_application(platform_, path("apps"), [](const std::string&) {
    return Status(Error{"integrity check failed"});
  });
  EXPECT_EQ(answer_text(result), "解压安装文件失败: integrity check failed");
}

TEST_F(InstallTest, InstallFolderThatCannotBeCreated) {
  testing::write_all(path("file"), "x");
  std::string chosen = path("file");
  Status expected = platform_.create_directories(chosen + platform_.separator() + identity::kFolderName);
  ASSERT_FALSE(expected);
  CommandResult result = install_application(platform_, chosen, [](const std::string&) { return Status(); });
  EXPECT_EQ(answer_text(result), "无法创建安装目录: " + expected.error().text);
}

// A link inside the old version, or the old version itself being a link, is removed as a link:
// what it points to stays.
TEST_F(InstallTest, LinksInTheOldVersionAreRemovedNotFollowed) {
  std::string outside = path("outside");
  ASSERT_TRUE(platform_.create_directories(outside));
  testing::write_all(outside + platform_.separator() + "precious", "keep me");
  std::string folder = join_path(path("apps"), identity::kFolderName, platform_.separator());
  std::string release = join_path(folder, identity::kReleaseFolder, platform_.separator());
  for (bool whole_release_is_link : {false, true}) {
    if (whole_release_is_link) {
      ASSERT_TRUE(platform_.create_directories(folder));
      if (!testing::make_folder_link(release, outside)) GTEST_SKIP() << "this system cannot make symbolic links";
    } else {
      ASSERT_TRUE(platform_.create_directories(release));
      if (!testing::make_folder_link(release + platform_.separator() + "link", outside)) {
        GTEST_SKIP() << "this system cannot make symbolic links";
      }
    }
    CommandResult result = install_application(
        platform_, path("apps"), unpack_archive(platform_, testing::tar_file(release_entry(identity::kExecutable), "new")));
    ASSERT_TRUE(result.ok()) << answer_text(result);
    EXPECT_EQ(platform_.entry_kind(release), EntryKind::directory);
    EXPECT_EQ(testing::read_all(join_path(release, identity::kExecutable, platform_.separator())), "new");
    EXPECT_FALSE(exists(join_path(release, "link", platform_.separator())));
    EXPECT_EQ(names_in(folder), (std::set<std::string>{identity::kReleaseFolder, "uninstall.bat"}));
    EXPECT_EQ(testing::read_all(outside + platform_.separator() + "precious"), "keep me") << whole_release_is_link;
    ASSERT_TRUE(platform_.remove_tree(release));
  }
}

bool make_file_link(const std::string& link, const std::string& target) {
#ifdef _WIN32
  return CreateSymbolicLinkW(to_wide(link).c_str(), to_wide(target).c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
#else
  return ::symlink(target.c_str(), link.c_str()) == 0;
#endif
}

// Links planted where the installer writes a file of its own (and under the name it writes that
// file under first): each is replaced by the file, and what it points to keeps every byte.
TEST_F(InstallTest, LinksPlantedWhereItWritesAreReplacedNotWrittenThrough) {
  forget_registration();
  const char separator = platform_.separator();
  const std::string chosen = path("apps");
  platform_.folders[KnownFolder::desktop] = path("desktop");
  const std::string link_file = identity::kLinkFileName;
  const std::string written[] = {
      join_path(chosen, {identity::kFolderName, "uninstall.bat"}, separator),
      join_path(path("roaming"), {"Microsoft", "Windows", "Start Menu", "Programs", link_file}, separator),
      join_path(path("desktop"), link_file, separator),
  };
  std::vector<std::pair<std::string, std::string>> planted;  // link, target
  for (const std::string& file : written) {
    ASSERT_TRUE(platform_.create_directories(std::string(parent_path(file, platform_.path_rules()))));
    for (const std::string& link : {file, file + kReplacementSuffix}) {
      std::string target = path("target-" + std::to_string(planted.size()));
      testing::write_all(target, "precious " + target);
      if (!make_file_link(link, target)) GTEST_SKIP() << "this system cannot make symbolic links";
      planted.emplace_back(link, target);
    }
  }
  CommandResult installed =
      install_application(platform_, chosen, unpack_archive(platform_, testing::tar_file(release_entry(identity::kExecutable), "exe")));
  ASSERT_TRUE(installed.ok()) << answer_text(installed);
  CommandResult linked = create_shortcut(platform_, *installed, identity::kLinkName);
  ASSERT_TRUE(linked.ok()) << answer_text(linked);
  for (const auto& [link, target] : planted) {
    EXPECT_EQ(testing::read_all(target), "precious " + target) << link;
  }
  for (const std::string& file : written) {
    EXPECT_EQ(platform_.entry_kind(file), EntryKind::file) << file;
    EXPECT_FALSE(exists(file + kReplacementSuffix)) << file;
  }
  forget_registration();
}

#ifndef _WIN32
// The stand-in's lock is a file under local app data (on Windows it is a named mutex, with no file
// to plant). A link in the place of its folder or of the file is refused: nothing is made where it
// points, and nothing is installed.
TEST_F(InstallTest, LinkPlantedAsTheLockIsRefused) {
  const std::string locks = local_ + "/ventrel/locks";
  const std::string lock_file = locks + "/" + identity::kInstallLockName + ".lock";
  const std::string outside = path("outside");
  ASSERT_TRUE(platform_.create_directories(outside));
  struct Case {
    std::string link;
    std::string target;
  };
  const Case cases[] = {
      {locks, outside},
      {lock_file, outside + "/made-through-a-link"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(platform_.create_directories(std::string(parent_path(c.link, platform_.path_rules()))));
    ASSERT_EQ(::symlink(c.target.c_str(), c.link.c_str()), 0) << c.link;
    bool unpacked = false;
    CommandResult result = install_application(platform_, path("apps"), [&](const std::string&) {
      unpacked = true;
      return Status();
    });
    EXPECT_EQ(answer_text(result).rfind("无法获取安装锁: ", 0), 0u) << answer_text(result);
    EXPECT_FALSE(unpacked);
    EXPECT_EQ(names_in(outside), std::set<std::string>{}) << c.link;
    ASSERT_TRUE(platform_.remove_entry(c.link));
  }
}
#endif

// --- paths from outside ----------------------------------------------------------------------------

std::string not_absolute(const std::string& path) { return "安装路径不是完整的绝对路径: \"" + path + "\""; }

TEST_F(InstallTest, PathsThatAreNotAbsoluteOrHoldANulAreRefusedBeforeAnything) {
  const char separator = platform_.separator();
  std::string docs = path("docs");
  ASSERT_TRUE(platform_.create_directories(join_path(docs, identity::kReleaseFolder, separator)));
  std::string mine = join_path(docs, {identity::kReleaseFolder, "mine.txt"}, separator);
  testing::write_all(mine, "mine");
  struct Case {
    std::string path;
    std::string message;
  };
  std::vector<Case> cases = {
      {"", not_absolute("")},
      {"   ", not_absolute("   ")},
      {"apps", not_absolute("apps")},
      {"." + std::string(1, separator) + "apps", not_absolute("." + std::string(1, separator) + "apps")},
      // The system would stop reading at the NUL and act on `docs` itself.
      {docs + std::string(1, '\0') + separator + "x", kInstallPathHoldsNul},
      {std::string(1, '\0'), kInstallPathHoldsNul},
#ifdef _WIN32
      {"C:", not_absolute("C:")},
      {"C:apps", not_absolute("C:apps")},
      {"\\apps", not_absolute("\\apps")},
      {"\\\\server", not_absolute("\\\\server")},
      {"\\\\server\\", not_absolute("\\\\server\\")},
#endif
  };
  for (const Case& c : cases) {
    bool unpacked = false;
    CommandResult result = install_application(platform_, c.path, [&](const std::string&) {
      unpacked = true;
      return Status();
    });
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(answer_text(result), c.message);
    EXPECT_FALSE(unpacked);
    EXPECT_EQ(testing::read_all(mine), "mine");
    EXPECT_FALSE(exists(join_path(docs, identity::kFolderName, separator)));
  }
}

// --- a failed update keeps the working version -------------------------------------------------------

// The version installed before: a test checks it byte for byte after a failed update.
const std::vector<std::pair<std::string, std::string>> kOldVersion = {
    {release_entry(identity::kExecutable), "old program"},
    {release_entry("data/app.so"), std::string(3000, 'o')},
    {release_entry("data/old-only.dat"), "only in the old version"},
};

// The new version: larger, with a file the old one lacks.
std::string new_version_tar() {
  std::string big(200000, '\0');
  std::uint32_t state = 1;
  for (char& c : big) c = static_cast<char>((state = state * 1103515245 + 12345) >> 24);
  return testing::tar_file(release_entry("data/app.so"), big) +
         testing::tar_file(release_entry("data/new-only.dat"), "new") +
         testing::tar_file(release_entry(identity::kExecutable), "new program");
}

using Files = std::vector<std::pair<std::string, std::string>>;

const Files kNewVersion = [] {
  Files files;
  std::string tar = new_version_tar();
  for (std::size_t at = 0; at + 512 <= tar.size();) {
    std::string name = tar.substr(at, 100).c_str();
    std::size_t size = std::stoul(tar.substr(at + 124, 12), nullptr, 8);
    files.emplace_back(name, tar.substr(at + 512, size));
    at += 512 + (size + 511) / 512 * 512;
  }
  return files;
}();

// A version older than the one installed: what an update long ago left in a slot it could not
// tidy away.
const Files kStaleVersion = {
    {release_entry(identity::kExecutable), "stale program"},
    {release_entry("data/app.so"), std::string(2000, 's')},
    {release_entry("data/stale-only.dat"), "only in the stale version"},
};

std::string tar_of(const Files& files) {
  std::string tar;
  for (const auto& [name, bytes] : files) tar += testing::tar_file(name, bytes);
  return tar;
}

class UpdateTest : public InstallTest {
 protected:
  std::string folder() { return join_path(path("apps"), identity::kFolderName, platform_.separator()); }
  std::string in_folder(const std::string& relative) {
    std::string converted = relative;
    for (char& c : converted) {
      if (c == '/') c = platform_.separator();
    }
    return join_path(folder(), converted, platform_.separator());
  }

  void put_version(const std::string& release_name, const Files& files) {
    for (const auto& [name, bytes] : files) {
      std::string file = in_folder(release_name + name.substr(std::string(identity::kReleaseFolder).size()));
      std::string parent = file.substr(0, file.find_last_of(platform_.separator()));
      ASSERT_TRUE(platform_.create_directories(parent));
      testing::write_all(file, bytes);
    }
  }

  CommandResult update() { return install_application(platform_, path("apps"), unpack_new_version_); }

  // Whether the folder `release` holds every file of `version` byte for byte.
  bool holds(const std::string& release, const Files& version) {
    for (const auto& [name, bytes] : version) {
      std::string below = name.substr(std::string(identity::kReleaseFolder).size() + 1);
      for (char& c : below) {
        if (c == '/') c = platform_.separator();
      }
      Result<std::string> read = platform_.read_file(join_path(release, below, platform_.separator()));
      if (!read || *read != bytes) return false;
    }
    return true;
  }

  // Whether a complete old or new version stands anywhere in the install folder, under Release or
  // in a folder the installer made for it: every folder of the release folder's name is looked at.
  bool complete_version_somewhere() {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(fs_path(folder()), error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (text_of(it->path().filename()) != identity::kReleaseFolder) continue;
      if (holds(text_of(it->path()), kOldVersion) || holds(text_of(it->path()), kNewVersion)) return true;
    }
    return false;
  }

  // Compressed once: the sweep installs the new version a few hundred times.
  const UnpackStep unpack_new_version_ = unpack_archive(platform_, new_version_tar());

  // A path in the installer's work folder (the first of its names, or `name`).
  std::string work(const std::string& relative, const std::string& name = std::string(identity::kReleaseFolder) + ".ventrel") {
    return in_folder(name + "/" + relative);
  }
  // A work folder as an earlier run left it: marked, with a version in each of `slots`.
  void put_work_folder(const std::string& name, const std::vector<std::pair<std::string, Files>>& slots) {
    ASSERT_TRUE(platform_.create_directories(in_folder(name)));
    testing::write_all(in_folder(name + "/made-by-ventrel"), "made by an earlier run");
    for (const auto& [slot, files] : slots) put_version(name + "/" + slot + "/" + identity::kReleaseFolder, files);
  }

  // Release holds exactly the old version, and nothing is left beside it.
  void expect_old_version() {
    for (const auto& [name, bytes] : kOldVersion) EXPECT_EQ(testing::read_all(in_folder(name)), bytes) << name;
    EXPECT_FALSE(exists(in_folder(release_entry("data/new-only.dat"))));
    EXPECT_EQ(names_in(folder()), std::set<std::string>{identity::kReleaseFolder});
  }
};

TEST_F(UpdateTest, FailedUpdateKeepsTheOldVersionByteForByte) {
  struct Case {
    const char* what;
    std::uint64_t free_bytes;
    std::string tar;
    std::string message_start;
  };
  // The old version is back when the answer comes: it names what the payload lacked, not a
  // path that exists.
  const std::string not_found = "安装包中未找到主程序: " + join_path(identity::kReleaseFolder, identity::kExecutable, platform_.separator());
  const Case cases[] = {
      {"disk full while unpacking", 50000, new_version_tar(), "解压安装文件失败: "},
      {"payload without the program", UINT64_MAX, testing::tar_file(release_entry("data/new-only.dat"), "new"), not_found},
      {"program that is a folder", UINT64_MAX, testing::tar_file(release_entry(std::string(identity::kExecutable) + "/inside"), "x"), not_found},
  };
  for (const Case& c : cases) {
    put_version(identity::kReleaseFolder, kOldVersion);
    platform_.free_bytes = c.free_bytes;
    CommandResult result = install_application(platform_, path("apps"), unpack_archive(platform_, c.tar));
    platform_.free_bytes = UINT64_MAX;
    EXPECT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(answer_text(result).substr(0, c.message_start.size()), c.message_start) << c.what << ": " << answer_text(result);
    if (c.free_bytes != UINT64_MAX) { EXPECT_NE(answer_text(result).find(system_error_text(testing::kDiskFull)), std::string::npos) << answer_text(result); }
    expect_old_version();
  }
}

#ifndef _WIN32
// The real thing on a small file system of its own, where the system is able to mount one.
TEST_F(UpdateTest, UpdateOnAFullFileSystemKeepsTheOldVersion) {
  ASSERT_TRUE(platform_.create_directories(path("apps")));
  if (::mount("tmpfs", path("apps").c_str(), "tmpfs", 0, "size=128k") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here: " << system_error_text(errno);
  }
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount(at.c_str()); }
  } unmount{path("apps")};
  put_version(identity::kReleaseFolder, kOldVersion);
  CommandResult result = update();
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(answer_text(result).substr(0, std::string("解压安装文件失败: ").size()), "解压安装文件失败: ");
  EXPECT_NE(answer_text(result).find(system_error_text(ENOSPC)), std::string::npos) << answer_text(result);
  expect_old_version();
}
#endif

// The update stopped before each of its changes in turn, as a process killed at that instant. A
// complete old or new version must stand in the folder whatever the instant; the next install,
// killed as well or filling the disk from one of its own changes on, still leaves one; and an
// install that runs through leaves the new version in Release and nothing else of the installer's.
TEST_F(UpdateTest, KillAtAnyInstantLeavesACompleteVersionAndTheNextInstallRecovers) {
  using Stop = testing::StoppingPlatform::Stop;
  put_version(identity::kReleaseFolder, kOldVersion);
  platform_.stop_at(testing::StoppingPlatform::kNever);
  ASSERT_TRUE(update().ok());
  const std::uint64_t points = platform_.calls();
  std::cout << "an update makes " << points << " changes\n";
  ASSERT_TRUE(platform_.remove_tree(folder()));
  // Wine starts each system call slowly: a sample of the points there, every point elsewhere.
#ifdef _WIN32
  const std::uint64_t stride = 4;
#else
  const std::uint64_t stride = 1;
#endif
  for (std::uint64_t point = 0; point < points; point += stride) {
    put_version(identity::kReleaseFolder, kOldVersion);
    platform_.stop_at(point, Stop::killed);
    (void)update();
    platform_.stop_at(testing::StoppingPlatform::kNever);
    EXPECT_TRUE(complete_version_somewhere()) << "killed before change " << point;

    // The next run killed too, while it settles what the first one left or later.
    platform_.stop_at(point, Stop::killed);
    (void)update();
    platform_.stop_at(testing::StoppingPlatform::kNever);
    EXPECT_TRUE(complete_version_somewhere()) << "killed twice before change " << point;

    platform_.stop_at(point, Stop::disk_full);
    CommandResult full = update();
    platform_.stop_at(testing::StoppingPlatform::kNever);
    EXPECT_TRUE(complete_version_somewhere()) << "disk full from change " << point << " after the kill";
    if (full.ok()) {
      EXPECT_TRUE(holds(in_folder(identity::kReleaseFolder), kNewVersion)) << point;
    } else {
      EXPECT_NE(answer_text(full).find(system_error_text(testing::kDiskFull)), std::string::npos) << point << ": " << answer_text(full);
    }

    CommandResult next = update();
    ASSERT_TRUE(next.ok()) << "after a kill before change " << point << ": " << answer_text(next);
    EXPECT_TRUE(holds(in_folder(identity::kReleaseFolder), kNewVersion)) << point;
    EXPECT_FALSE(exists(in_folder(release_entry("data/old-only.dat")))) << point;
    EXPECT_EQ(names_in(folder()), (std::set<std::string>{identity::kReleaseFolder, "uninstall.bat"})) << point;
    ASSERT_TRUE(platform_.remove_tree(folder()));
  }
  forget_registration();
}

TEST_F(UpdateTest, OldVersionThatCannotBeRemovedIsClearedByTheNextInstall) {
  put_version(identity::kReleaseFolder, kOldVersion);
  platform_.removals_refused = true;
  CommandResult result = update();
  platform_.removals_refused = false;
  ASSERT_TRUE(result.ok()) << answer_text(result);
  EXPECT_TRUE(holds(in_folder(identity::kReleaseFolder), kNewVersion));
  EXPECT_GT(names_in(folder()).size(), 2u);

  result = update();
  ASSERT_TRUE(result.ok()) << answer_text(result);
  EXPECT_TRUE(holds(in_folder(identity::kReleaseFolder), kNewVersion));
  EXPECT_FALSE(exists(in_folder(release_entry("data/old-only.dat"))));
  EXPECT_EQ(names_in(folder()), (std::set<std::string>{identity::kReleaseFolder, "uninstall.bat"}));
}

// Folders and files of the user's under names like the installer's own, its working names
// included (but without what marks a folder as the installer's): an update goes round them and
// leaves every byte in place, even a look-alike that holds what looks like a complete version.
TEST_F(UpdateTest, LookAlikesOfTheInstallersNamesAreNeverTouched) {
  // Two of the installer's four names for its folder, so that it still has one to use.
  const std::vector<std::string> names = {std::string(identity::kReleaseFolder) + ".old", std::string(identity::kReleaseFolder) + ".ventrel", std::string(identity::kReleaseFolder) + ".ventrel-2"};
  for (bool as_folders : {true, false}) {
    put_version(identity::kReleaseFolder, kOldVersion);
    std::vector<std::string> kept;
    for (const std::string& name : names) {
      if (as_folders) {
        kept.push_back(name + "/ready/" + release_entry(identity::kExecutable));
        put_version(name + "/ready/" + identity::kReleaseFolder, {{release_entry(identity::kExecutable), "the user's " + name}});
      } else {
        kept.push_back(name);
        testing::write_all(in_folder(name), "the user's " + name);
      }
    }
    CommandResult result = update();
    ASSERT_TRUE(result.ok()) << answer_text(result);
    EXPECT_TRUE(holds(in_folder(identity::kReleaseFolder), kNewVersion));
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(testing::read_all(in_folder(kept[i])), "the user's " + names[i]) << as_folders;
    }
    std::set<std::string> expected(names.begin(), names.end());
    expected.insert({identity::kReleaseFolder, "uninstall.bat"});
    EXPECT_EQ(names_in(folder()), expected);
    ASSERT_TRUE(platform_.remove_tree(folder()));
  }
  forget_registration();
}

#ifdef _WIN32
// Like a running executable: an old file open without delete sharing. Windows refuses to rename a
// folder with such a file in it, so the install stops with the old version whole and nothing of
// the new one left. Wine renames the folder and refuses only the removal of the held file: the new
// version is in place, and what is left of the old one waits beside it. Once the file is closed,
// the next install leaves exactly one Release.
TEST_F(UpdateTest, FileHeldOpenInTheOldVersionKeepsItWhole) {
  put_version(identity::kReleaseFolder, kOldVersion);
  std::string running = in_folder(release_entry(identity::kExecutable));
  HANDLE held = CreateFileW(to_wide(running).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  CommandResult result = update();
  CloseHandle(held);
  if (result.ok()) {
    EXPECT_TRUE(holds(in_folder(identity::kReleaseFolder), kNewVersion));
  } else {
    EXPECT_EQ(answer_text(result).substr(0, std::string("无法清理旧版本: ").size()), "无法清理旧版本: ") << answer_text(result);
    expect_old_version();
  }
  result = update();
  ASSERT_TRUE(result.ok()) << answer_text(result);
  EXPECT_TRUE(holds(in_folder(identity::kReleaseFolder), kNewVersion));
  EXPECT_EQ(names_in(folder()), (std::set<std::string>{identity::kReleaseFolder, "uninstall.bat"}));
}
#endif

#ifdef _WIN32
// Starts hold-file.exe (beside this test) on `file`, and lets go of it on destruction.
class HoldingProcess {
 public:
  HoldingProcess(const std::string& file, const std::string& scratch) : ready_(scratch + "\\held"), release_(scratch + "\\release") {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring program = self;
    program = program.substr(0, program.find_last_of(L"\\/") + 1) + L"hold-file.exe";
    std::wstring command = L"\"" + program + L"\" \"" + to_wide(file) + L"\" \"" + to_wide(ready_) + L"\" \"" + to_wide(release_) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process_);
    if (!started_) return;
    CloseHandle(process_.hThread);
    // Until it holds the file, or has ended without holding it.
    while (GetFileAttributesW(to_wide(ready_).c_str()) == INVALID_FILE_ATTRIBUTES &&
           WaitForSingleObject(process_.hProcess, 50) == WAIT_TIMEOUT) {
    }
  }
  ~HoldingProcess() {
    if (!started_) return;
    testing::write_all(release_, "");
    WaitForSingleObject(process_.hProcess, INFINITE);
    CloseHandle(process_.hProcess);
  }
  bool holds() const { return started_ && GetFileAttributesW(to_wide(ready_).c_str()) != INVALID_FILE_ATTRIBUTES; }
  DWORD id() const { return process_.dwProcessId; }

 private:
  std::string ready_;
  std::string release_;
  bool started_ = false;
  PROCESS_INFORMATION process_{};
};

// Another process holds a file of the old version without delete sharing, for all three updates.
// Windows refuses to move the old version then: the update waits its budget and stops with the old
// version whole and nothing unpacked. Wine moves the folder and refuses only the removal of the
// file: every update succeeds, and the held file waits beside Release until it is let go of.
TEST_F(UpdateTest, ThreeUpdatesBesideAnOldFileAnotherProcessHolds) {
  put_version(identity::kReleaseFolder, kOldVersion);
  {
    HoldingProcess holder(in_folder(release_entry("data/app.so")), profile_.path());
    ASSERT_TRUE(holder.holds());
    for (int update = 1; update <= 3; ++update) {
      CommandResult result = this->update();
      if (!result.ok()) {
        EXPECT_EQ(answer_text(result).substr(0, std::string("无法清理旧版本: ").size()), "无法清理旧版本: ") << answer_text(result);
        expect_old_version();
        break;
      }
      EXPECT_TRUE(holds(in_folder(identity::kReleaseFolder), kNewVersion)) << update;
      EXPECT_FALSE(exists(in_folder(release_entry("data/old-only.dat")))) << update;
    }
  }
  ASSERT_TRUE(update().ok());
  EXPECT_EQ(names_in(folder()), (std::set<std::string>{identity::kReleaseFolder, "uninstall.bat"}));
  forget_registration();
}
#endif

#ifndef _WIN32
// A folder of the old version that the system will not let anyone empty (immutable, which stops
// root as well): the old version is moved out whole and what cannot be removed of it waits in the
// installer's folder, so three updates in a row succeed. Once it can go, the next update clears it.
TEST_F(UpdateTest, ThreeUpdatesBesideAnOldFolderThatCannotBeRemoved) {
  put_version(identity::kReleaseFolder, kOldVersion);
  using testing::set_immutable;
  if (!set_immutable(in_folder(release_entry("data")), true)) GTEST_SKIP() << "this file system cannot make a folder immutable";
  for (int update = 1; update <= 3; ++update) {
    CommandResult result = this->update();
    ASSERT_TRUE(result.ok()) << "update " << update << ": " << answer_text(result);
    EXPECT_TRUE(holds(in_folder(identity::kReleaseFolder), kNewVersion)) << update;
  }
  EXPECT_GT(names_in(folder()).size(), 2u);
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(fs_path(folder()), error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory()) set_immutable(text_of(it->path()), false);
  }
  ASSERT_TRUE(update().ok());
  EXPECT_EQ(names_in(folder()), (std::set<std::string>{identity::kReleaseFolder, "uninstall.bat"}));
  forget_registration();
}
#endif

#ifndef _WIN32
// The stand-in's counterpart of an old version Windows will not let go of: a Release folder the
// system refuses to rename (immutable, which stops root as well). The new version, unpacked beside
// it, goes again, and the old one stays whole.
TEST_F(UpdateTest, OldVersionThatCannotBeMovedStopsTheInstallWithTheOldVersionWhole) {
  put_version(identity::kReleaseFolder, kOldVersion);
  using testing::set_immutable;
  if (!set_immutable(in_folder(identity::kReleaseFolder), true)) GTEST_SKIP() << "this file system cannot make a folder immutable";
  CommandResult result = update();
  set_immutable(in_folder(identity::kReleaseFolder), false);
  EXPECT_EQ(answer_text(result), "无法清理旧版本: " + system_error_text(EPERM));
  expect_old_version();
}
#endif

// --- the recovery: the newest version the user had goes in, whatever earlier runs left -------------

// States an interrupted earlier run may have left, and the version that must stand in Release once
// settled. The update that follows fails to unpack, so that what settling chose is what the
// rollback puts back; everything else of the installer's goes.
TEST_F(UpdateTest, SettlingPutsInTheNewestVersionThatIsLeft) {
  const std::string second = std::string(identity::kReleaseFolder) + ".ventrel-2";
  const std::string first = std::string(identity::kReleaseFolder) + ".ventrel";
  const Files incomplete_old = {kOldVersion[1], kOldVersion[2]};
  const Files incomplete_release = {{release_entry("data/junk"), "half"}};
  const Files incomplete_committed = {kNewVersion[0], kNewVersion[1]};
  const std::set<std::string> only_release = {identity::kReleaseFolder};
  struct Case {
    const char* what;
    std::function<void()> leave;
    Files expected;
    std::set<std::string> left = {identity::kReleaseFolder};
  };
  const Case cases[] = {
      {"killed past the commit: ready beats old of its generation",
       [&] { put_work_folder(first, {{"old-1", kOldVersion}, {"ready-1", kNewVersion}}); }, kNewVersion},
      {"an older slot that could not be tidied beside a newer one",
       [&] { put_work_folder(first, {{"old-1", kStaleVersion}, {"old-2", kOldVersion}}); }, kOldVersion},
      {"the generation counts before the kind",
       [&] { put_work_folder(first, {{"ready-1", kStaleVersion}, {"old-2", kOldVersion}}); }, kOldVersion},
      {"a slot from before generations counts as the oldest",
       [&] { put_work_folder(first, {{"ready", kStaleVersion}, {"old-1", kOldVersion}}); }, kOldVersion},
      {"the newest slot in the second work folder",
       [&] {
         put_work_folder(first, {{"old-1", kStaleVersion}});
         put_work_folder(second, {{"old-2", kOldVersion}});
       },
       kOldVersion},
      {"an incomplete version, with nothing in Release, is all the user has",
       [&] { put_work_folder(first, {{"old-1", incomplete_old}}); }, incomplete_old},
      {"an incomplete Release makes way for a complete version",
       [&] {
         put_version(identity::kReleaseFolder, incomplete_release);
         put_work_folder(first, {{"old-1", kOldVersion}});
       },
       kOldVersion},
      {"a complete version goes in before a newer incomplete one",
       [&] { put_work_folder(first, {{"old-1", kOldVersion}, {"ready-1", incomplete_committed}}); }, kOldVersion},
      {"an incomplete Release stays when no version is complete: it is not swapped for another incomplete one",
       [&] {
         put_version(identity::kReleaseFolder, incomplete_release);
         put_work_folder(first, {{"old-1", incomplete_old}});
       },
       incomplete_release, {identity::kReleaseFolder, first}},
      {"generations past nine digits are read back",
       [&] { put_work_folder(first, {{"old-999999999", kStaleVersion}, {"old-1000000000", kOldVersion}}); }, kOldVersion},
      {"the highest generation there is",
       [&] { put_work_folder(first, {{"ready-18446744073709551614", kStaleVersion}, {"old-18446744073709551615", kOldVersion}}); },
       kOldVersion},
      {"a number too long for a generation is not ours: left alone",
       [&] {
         put_work_folder(first, {{"old-1", kOldVersion}, {"old-18446744073709551616", kStaleVersion}});
       },
       kOldVersion, {identity::kReleaseFolder, first}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.leave();
    CommandResult result = install_application(platform_, path("apps"), [](const std::string&) {
      return Status(Error{"integrity check failed"});
    });
    EXPECT_EQ(answer_text(result), "解压安装文件失败: integrity check failed");
    EXPECT_TRUE(holds(in_folder(identity::kReleaseFolder), c.expected));
    for (const Files* other : {&kStaleVersion, &kOldVersion, &kNewVersion, &incomplete_release}) {
      if (other->size() == c.expected.size() && *other == c.expected) continue;
      EXPECT_FALSE(holds(in_folder(identity::kReleaseFolder), *other));
    }
    EXPECT_EQ(names_in(folder()), c.left);
    ASSERT_TRUE(platform_.remove_tree(folder()));
  }
}

// The old version cannot come back after a failed unpack: only the move back fails (the rename of
// its slot would work). It is the user's only copy, so it stays whole under its slot's name while
// Release is empty, and the next update goes on from it.
TEST_F(UpdateTest, OldVersionThatCannotComeBackStaysWholeInItsSlot) {
  put_version(identity::kReleaseFolder, kOldVersion);
  platform_.renames_refused_onto = in_folder(identity::kReleaseFolder);
  CommandResult result = install_application(platform_, path("apps"), [](const std::string&) {
    return Status(Error{"integrity check failed"});
  });
  platform_.renames_refused_onto.clear();
  EXPECT_EQ(answer_text(result), "解压安装文件失败: integrity check failed");
  EXPECT_FALSE(exists(in_folder(identity::kReleaseFolder)));
  EXPECT_TRUE(holds(work("old-1/" + std::string(identity::kReleaseFolder)), kOldVersion));

  result = update();
  ASSERT_TRUE(result.ok()) << answer_text(result);
  EXPECT_TRUE(holds(in_folder(identity::kReleaseFolder), kNewVersion));
  EXPECT_EQ(names_in(folder()), (std::set<std::string>{identity::kReleaseFolder, "uninstall.bat"}));
  forget_registration();
}

// The work folder is made and marked before anything goes in. When either cannot be done, the
// answer says so (nothing was unpacked), the old version is untouched and no folder of ours stays.
TEST_F(UpdateTest, WorkFolderThatCannotBeMadeIsSaidSoAndLeavesNothing) {
  for (bool marker : {false, true}) {
    SCOPED_TRACE(marker ? "the marker cannot be written" : "the folder cannot be made");
    put_version(identity::kReleaseFolder, kOldVersion);
    (marker ? platform_.writes_refused_named : platform_.folders_refused_ending) = marker ? "made-by-ventrel" : ".ventrel";
    CommandResult result = update();
    platform_.writes_refused_named.clear();
    platform_.folders_refused_ending.clear();
    EXPECT_EQ(answer_text(result), "无法创建临时文件夹: " + system_error_text(kAccessDenied));
    expect_old_version();
  }
}

#ifndef _WIN32
// Settling after a kill, on the real file system, with the old version's slot fixed in place the
// way a file held below it fixes it on Windows (immutable: the system refuses to rename or empty
// it). 1. install; 2. update: the slot cannot be tidied and stays under its name; 3. the next
// update is killed at its commit, with the user's current version in its own slot; 4. the update
// after it puts that version back in, not the stale one, and succeeds.
TEST_F(UpdateTest, AStaleSlotThatCannotBeTidiedNeverTakesTheCurrentVersionsPlace) {
  using testing::set_immutable;
  ASSERT_TRUE(install_application(platform_, path("apps"), unpack_archive(platform_, tar_of(kStaleVersion))).ok());
  const std::string stale_slot = work("old-1");
  bool fixed = false;
  platform_.after_rename = [&](const std::string&, const std::string& to) {
    if (to == stale_slot + platform_.separator() + identity::kReleaseFolder) fixed = set_immutable(stale_slot, true);
  };
  CommandResult second = install_application(platform_, path("apps"), unpack_archive(platform_, tar_of(kOldVersion)));
  platform_.after_rename = nullptr;
  if (!fixed) GTEST_SKIP() << "this file system cannot make a folder immutable";
  struct Unfix {
    std::string at;
    ~Unfix() { set_immutable(at, false); }
  } unfix{stale_slot};
  ASSERT_TRUE(second.ok()) << answer_text(second);
  ASSERT_TRUE(holds(work("old-1/" + std::string(identity::kReleaseFolder)), kStaleVersion)) << "the stale version stays in its slot";

  platform_.stop_at_rename_to("ready-2");
  (void)update();
  platform_.stop_at(testing::StoppingPlatform::kNever);
  ASSERT_FALSE(exists(in_folder(identity::kReleaseFolder))) << "killed between moving the old version out and the swap";

  CommandResult fourth = update();
  ASSERT_TRUE(fourth.ok()) << answer_text(fourth);
  EXPECT_TRUE(holds(in_folder(identity::kReleaseFolder), kNewVersion));
  EXPECT_TRUE(holds(work("old-1/" + std::string(identity::kReleaseFolder)), kStaleVersion));

  set_immutable(stale_slot, false);
  ASSERT_TRUE(update().ok());
  EXPECT_EQ(names_in(folder()), (std::set<std::string>{identity::kReleaseFolder, "uninstall.bat"}));
  forget_registration();
}
#endif

// --- a busy disk: other processes hold files for a while ------------------------------------------

// Updates on a disk where other processes hold files as they do on Windows (BusyPlatform). Each
// case holds something at the start, or once a file is made, and says what the update answers.
class BusyDiskTest : public UpdateTest {
 protected:
  BusyDiskTest() { busy_.folders = platform_.folders; }

  CommandResult busy_update() {
    unpacked_ = false;
    return install_application(busy_, path("apps"), [this](const std::string& destination) {
      unpacked_ = true;
      return unpack_(destination);
    });
  }
  std::string link() { return path("roaming/Microsoft/Windows/Start Menu/Programs/" + std::string(identity::kLinkFileName)); }

  testing::BusyPlatform busy_;
  const UnpackStep unpack_ = unpack_archive(busy_, new_version_tar());
  bool unpacked_ = false;
};

TEST_F(BusyDiskTest, HoldsThatEndAreWaitedForAndOneThatDoesNotStopsTheUpdateFirst) {
  using Sharing = testing::BusyPlatform::Sharing;
  constexpr int kForever = testing::BusyPlatform::kForever;
  struct Case {
    const char* what;
    std::function<void()> hold;
    bool succeeds;
  };
  const Case cases[] = {
      {"a quiet disk", [] {}, true},
      {"a scanner holds the new program just written, for three tries",
       [this] { busy_.hold_when_created(identity::kExecutable, 3); }, true},
      {"the application, still exiting, holds its program for five tries",
       [this] { busy_.hold(in_folder(release_entry(identity::kExecutable)), 5); }, true},
      {"the indexer holds the Start-menu link while it is replaced",
       [this] { busy_.hold(link(), 4, Sharing::delete_shared); }, true},
      {"a process holds a DLL of the old version for ever",
       [this] { busy_.hold(in_folder(release_entry("data/app.so")), kForever); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_version(identity::kReleaseFolder, kOldVersion);
    // The link of an earlier install, for the indexer to hold.
    ASSERT_TRUE(platform_.create_directories(link().substr(0, link().find_last_of(platform_.separator()))));
    testing::write_all(link(), "an earlier link");
    const std::uint64_t slept_before = busy_.slept_ms();
    c.hold();
    CommandResult result = busy_update();
    const std::uint64_t slept = busy_.slept_ms() - slept_before;
    busy_.release_all();
    if (c.succeeds) {
      ASSERT_TRUE(result.ok()) << answer_text(result);
      EXPECT_TRUE(holds(in_folder(identity::kReleaseFolder), kNewVersion));
      EXPECT_EQ(names_in(folder()), (std::set<std::string>{identity::kReleaseFolder, "uninstall.bat"}));
      EXPECT_NE(testing::read_all(link()), "an earlier link");
      // Waited only when something was held, and never the whole budget.
      EXPECT_EQ(slept == 0, std::string(c.what) == "a quiet disk") << slept;
      EXPECT_LT(slept, kHeldRetryBudgetMs);
    } else {
      EXPECT_EQ(answer_text(result), "无法清理旧版本: " + system_error_text(kAccessDenied));
      EXPECT_FALSE(unpacked_) << "nothing is unpacked while the old version is held";
      EXPECT_EQ(slept, kHeldRetryBudgetMs);
      expect_old_version();
    }
    ASSERT_TRUE(platform_.remove_tree(folder()));
  }
  forget_registration();
}

// A file of the old version that another process opens once it has been moved out of Release
// (Explorer previewing it, a scanner) and never lets go of: it stays in the installer's folder,
// and every update still succeeds. Once the hold ends, the next update leaves nothing behind.
TEST_F(BusyDiskTest, OldVersionHeldForEverNeverBlocksLaterUpdates) {
  using Sharing = testing::BusyPlatform::Sharing;
  struct Case {
    const char* what;
    std::string held;
    Sharing sharing;
    bool blocks_folder_renames;
  };
  const Case cases[] = {
      // Wine (and the stand-in around a file it cannot remove): the folders above can still move.
      {"held without delete sharing, folders movable", release_entry("data/app.so"), Sharing::exclusive, false},
      {"held with delete sharing: deleted but still listed", release_entry("data/app.so"), Sharing::delete_shared, false},
      // Windows: held from the moment the old version has been moved out of Release, so that the
      // folder holding it cannot be moved again.
      {"held once moved out, its folders fixed", std::string(identity::kReleaseFolder) + ".ventrel/old-1/" + release_entry("data/app.so"),
       Sharing::exclusive, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_version(identity::kReleaseFolder, kOldVersion);
    busy_.hold(in_folder(c.held), testing::BusyPlatform::kForever, c.sharing, c.blocks_folder_renames);
    for (int update = 1; update <= 3; ++update) {
      CommandResult result = busy_update();
      ASSERT_TRUE(result.ok()) << "update " << update << ": " << answer_text(result);
      EXPECT_TRUE(holds(in_folder(identity::kReleaseFolder), kNewVersion)) << update;
      EXPECT_FALSE(exists(in_folder(release_entry("data/old-only.dat")))) << update;
    }
    EXPECT_GT(names_in(folder()).size(), 2u) << "the held file waits beside Release";
    busy_.release_all();
    ASSERT_TRUE(busy_update().ok());
    EXPECT_EQ(names_in(folder()), (std::set<std::string>{identity::kReleaseFolder, "uninstall.bat"}));
    ASSERT_TRUE(platform_.remove_tree(folder()));
  }
  forget_registration();
}

// The stale version's slot held for ever, the way Windows fixes a folder with a file held below
// it: 1. install; 2. update, which cannot tidy the slot; 3. the next update killed at its commit;
// 4. with the hold still on, the next update puts the user's current version back, not the stale
// one, and succeeds; with the hold ended and that update failing, the current version is what the
// rollback leaves in Release.
TEST_F(BusyDiskTest, AStaleSlotHeldForEverNeverTakesTheCurrentVersionsPlace) {
  for (bool hold_ends : {false, true}) {
    SCOPED_TRACE(hold_ends ? "the hold ends and the update fails" : "the hold stays");
    ASSERT_TRUE(install_application(busy_, path("apps"), unpack_archive(busy_, tar_of(kStaleVersion))).ok());
    busy_.hold(work("old-1/" + release_entry("data/app.so")));
    ASSERT_TRUE(install_application(busy_, path("apps"), unpack_archive(busy_, tar_of(kOldVersion))).ok());
    ASSERT_TRUE(holds(work("old-1/" + std::string(identity::kReleaseFolder)), kStaleVersion));

    busy_.stop_at_rename_to("ready-2");
    (void)busy_update();
    busy_.stop_at(testing::StoppingPlatform::kNever);
    ASSERT_FALSE(exists(in_folder(identity::kReleaseFolder)));

    const std::uint64_t slept_before = busy_.slept_ms();
    if (!hold_ends) {
      CommandResult fourth = busy_update();
      ASSERT_TRUE(fourth.ok()) << answer_text(fourth);
      EXPECT_TRUE(holds(in_folder(identity::kReleaseFolder), kNewVersion));
      EXPECT_EQ(busy_.slept_ms(), slept_before) << "the stale slot is never waited for";
      busy_.release_all();
    } else {
      busy_.release_all();
      CommandResult fourth = install_application(busy_, path("apps"), [](const std::string&) {
        return Status(Error{"integrity check failed"});
      });
      EXPECT_FALSE(fourth.ok());
      EXPECT_TRUE(holds(in_folder(identity::kReleaseFolder), kOldVersion));
    }
    ASSERT_TRUE(busy_update().ok());
    EXPECT_TRUE(holds(in_folder(identity::kReleaseFolder), kNewVersion));
    EXPECT_EQ(names_in(folder()), (std::set<std::string>{identity::kReleaseFolder, "uninstall.bat"}));
    ASSERT_TRUE(platform_.remove_tree(folder()));
  }
  forget_registration();
}

// A hold that stops the old version from coming back after a failed unpack: the old version is
// then the user's only copy, and tidying removes nothing but what is numbered.
TEST_F(BusyDiskTest, OldVersionHeldInItsSlotAfterAFailedUnpackIsKeptWhole) {
  put_version(identity::kReleaseFolder, kOldVersion);
  busy_.hold(work("old-1/" + release_entry("data/app.so")));
  CommandResult result = install_application(busy_, path("apps"), [](const std::string&) {
    return Status(Error{"integrity check failed"});
  });
  EXPECT_EQ(answer_text(result), "解压安装文件失败: integrity check failed");
  EXPECT_TRUE(holds(work("old-1/" + std::string(identity::kReleaseFolder)), kOldVersion));
  CommandResult next = busy_update();
  ASSERT_TRUE(next.ok()) << answer_text(next);
  EXPECT_TRUE(holds(in_folder(identity::kReleaseFolder), kNewVersion));
  busy_.release_all();
  ASSERT_TRUE(busy_update().ok());
  EXPECT_EQ(names_in(folder()), (std::set<std::string>{identity::kReleaseFolder, "uninstall.bat"}));
  forget_registration();
}

// Every name the installer may use for its work folder is its own, each holding a slot it could
// not tidy: the update still has a place to work in.
TEST_F(BusyDiskTest, FourWorkFoldersHeldByLeftoversStillLeaveRoomForAnUpdate) {
  put_version(identity::kReleaseFolder, kOldVersion);
  for (int i = 1; i <= 4; ++i) {
    const std::string name = std::string(identity::kReleaseFolder) + ".ventrel" + (i > 1 ? "-" + std::to_string(i) : "");
    const std::string slot = "old-" + std::to_string(i);
    put_work_folder(name, {{slot, kStaleVersion}});
    busy_.hold(work(slot + "/" + release_entry("data/app.so"), name));
  }
  CommandResult result = busy_update();
  ASSERT_TRUE(result.ok()) << answer_text(result);
  EXPECT_TRUE(holds(in_folder(identity::kReleaseFolder), kNewVersion));
  busy_.release_all();
  ASSERT_TRUE(busy_update().ok());
  EXPECT_EQ(names_in(folder()), (std::set<std::string>{identity::kReleaseFolder, "uninstall.bat"}));
  forget_registration();
}

// The install has one budget for all its waits: a hold on the old version that takes ten seconds
// of pauses to end, then the uninstall script held for ever, waits fifteen seconds in all, not
// fifteen more for the script.
TEST_F(BusyDiskTest, OneBudgetForEveryWaitOfAnInstall) {
  put_version(identity::kReleaseFolder, kOldVersion);
  testing::write_all(in_folder("uninstall.bat"), "an earlier script");
  busy_.hold(in_folder(release_entry(identity::kExecutable)), 15);
  busy_.hold(in_folder("uninstall.bat"));
  CommandResult result = busy_update();
  EXPECT_EQ(answer_text(result), "写入卸载脚本失败: " + system_error_text(kAccessDenied));
  EXPECT_EQ(busy_.slept_ms(), kHeldRetryBudgetMs);
  EXPECT_TRUE(holds(in_folder(identity::kReleaseFolder), kNewVersion));
  busy_.release_all();
  forget_registration();
}

// Slot names: every generation the installer writes is read back. A stale version held for ever
// in a slot of generation G (which no update can tidy away), an update killed at its commit, so
// that the user's version waits in the slot of generation G + 1; the update after it must put that
// one back, not the stale one. And slots held for ever whose names sort otherwise than their
// generations (old-10 before old-9) still give the next update a generation of its own.
TEST_F(BusyDiskTest, EveryGenerationWrittenIsReadBack) {
  const std::string generations[] = {"1", "9", "999999999", "4294967295", "18446744073709551614"};
  for (const std::string& stale : generations) {
    SCOPED_TRACE("a stale slot of generation " + stale);
    const std::string next = std::to_string(std::stoull(stale) + 1);
    put_version(identity::kReleaseFolder, kOldVersion);
    put_work_folder(std::string(identity::kReleaseFolder) + ".ventrel", {{"old-" + stale, kStaleVersion}});
    busy_.hold(work("old-" + stale + "/" + release_entry("data/app.so")));
    busy_.stop_at_rename_to("ready-" + next);
    (void)busy_update();
    busy_.stop_at(testing::StoppingPlatform::kNever);
    ASSERT_TRUE(holds(work("old-" + next + "/" + identity::kReleaseFolder), kOldVersion));

    CommandResult failed = install_application(busy_, path("apps"), [](const std::string&) {
      return Status(Error{"integrity check failed"});
    });
    EXPECT_EQ(answer_text(failed), "解压安装文件失败: integrity check failed");
    EXPECT_TRUE(holds(in_folder(identity::kReleaseFolder), kOldVersion));
    busy_.release_all();
    ASSERT_TRUE(platform_.remove_tree(folder()));
  }

  put_version(identity::kReleaseFolder, kOldVersion);
  put_work_folder(std::string(identity::kReleaseFolder) + ".ventrel", {{"old-9", kStaleVersion}, {"old-10", kStaleVersion}});
  for (const char* slot : {"old-9/", "old-10/"}) busy_.hold(work(slot + release_entry("data/app.so")));
  CommandResult result = busy_update();
  ASSERT_TRUE(result.ok()) << answer_text(result);
  EXPECT_TRUE(holds(in_folder(identity::kReleaseFolder), kNewVersion));
  busy_.release_all();
  ASSERT_TRUE(platform_.remove_tree(folder()));
  forget_registration();
}

// A move that only recovers what an earlier run left gets a short wait of its own, and the
// update's own steps keep theirs; after a failure, Release holds the version the user last ran
// whenever it can be moved there, and never the failed update's new version without its script,
// entry and link. Each case then ends its holds, and the next update leaves the new version alone.
TEST_F(BusyDiskTest, RecoveryWaitsBrieflyAndAFailedUpdateLeavesTheUsersVersion) {
  constexpr int kForever = testing::BusyPlatform::kForever;
  // A killed update's committed version: newer than the user's, never run.
  const Files committed = {{release_entry(identity::kExecutable), "committed program"}, {release_entry("data/committed.dat"), "c"}};
  const std::string work_folder = std::string(identity::kReleaseFolder) + ".ventrel";
  auto killed_at_swap = [&] { put_work_folder(work_folder, {{"old-1", kOldVersion}, {"ready-1", committed}}); };
  auto committed_held = [&] { busy_.hold(work("ready-1/" + release_entry("data/committed.dat"))); };
  // A scanner reading the new program as the swap moves it: a hold that comes only once the new
  // version is committed in the slot of generation `generation`.
  auto swap_held = [&](int generation, int refusals) {
    busy_.hold(work("ready-" + std::to_string(generation) + "/" + release_entry(identity::kExecutable)), refusals);
  };
  auto fail_unpack = [](const std::string&) { return Status(Error{"integrity check failed"}); };
  struct Case {
    const char* what;
    std::function<void()> set_up;
    bool unpack_fails;
    std::string answer;  // "" for ok
    const Files* release;  // what Release holds after, or nothing
  };
  const std::string swap_refused = "无法换上新版本: " + system_error_text(kAccessDenied);
  const Case cases[] = {
      {"killed at the swap, the committed version held for ever, then the swap held for three tries",
       [&] {
         killed_at_swap();
         committed_held();
         swap_held(2, 3);
       },
       false, "", &kNewVersion},
      {"the same, the swap held for ever: the user's version goes back",
       [&] {
         killed_at_swap();
         committed_held();
         swap_held(2, kForever);
       },
       false, swap_refused, &kOldVersion},
      {"a first install whose swap is refused until the wait is spent: no new version without its entry",
       [&] { swap_held(1, 21); }, false, swap_refused, nullptr},
      {"a scanner holds the new program for ever: the commit's hold is said as such, and the user's version is back",
       [&] {
         put_version(identity::kReleaseFolder, kOldVersion);
         busy_.hold_when_created(identity::kExecutable, kForever);
       },
       false, "无法提交解压好的新版本: " + system_error_text(kAccessDenied), &kOldVersion},
      {"the old version held for a while once moved out, and the unpack fails: the rollback waits for it",
       [&] {
         put_version(identity::kReleaseFolder, kOldVersion);
         busy_.hold(work("old-1/" + release_entry("data/app.so")), 10);
       },
       true, "解压安装文件失败: integrity check failed", &kOldVersion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.set_up();
    const std::uint64_t slept_before = busy_.slept_ms();
    CommandResult result = c.unpack_fails ? install_application(busy_, path("apps"), fail_unpack) : busy_update();
    const std::uint64_t slept = busy_.slept_ms() - slept_before;
    if (c.answer.empty()) {
      ASSERT_TRUE(result.ok()) << answer_text(result);
      EXPECT_LE(slept, kRecoveryMoveWaitMs + 20 + 40 + 80) << "only the recovery's short wait, then the swap's";
    } else {
      EXPECT_EQ(answer_text(result).substr(0, c.answer.size()), c.answer);
    }
    if (c.release) {
      EXPECT_TRUE(holds(in_folder(identity::kReleaseFolder), *c.release));
    } else {
      EXPECT_FALSE(exists(in_folder(identity::kReleaseFolder)));
      EXPECT_FALSE(exists(in_folder("uninstall.bat")));
      EXPECT_FALSE(exists(link()));
      EXPECT_TRUE(holds(work("ready-1/" + std::string(identity::kReleaseFolder)), kNewVersion)) << "kept whole for the next run";
    }
    busy_.release_all();
    CommandResult next = busy_update();
    ASSERT_TRUE(next.ok()) << answer_text(next);
    EXPECT_TRUE(holds(in_folder(identity::kReleaseFolder), kNewVersion));
    EXPECT_EQ(names_in(folder()), (std::set<std::string>{identity::kReleaseFolder, "uninstall.bat"}));
    ASSERT_TRUE(platform_.remove_tree(folder()));
    ASSERT_TRUE(platform_.remove_entry(link()));
    forget_registration();
  }
}

// An update killed before each of its changes while something holds a file, then the next update
// run with the hold still on and once with it ended. The hold comes at the kill, on a file of the
// old version, of the new one, of Release (whichever version it holds then) or on the Start-menu
// link, wherever that file lies; and each of these beside a stale version held for ever in a slot
// an update long ago could not tidy. Whatever the combination, a complete current or new version
// stands somewhere, the stale one never goes back in, the next update succeeds unless what is held
// lies in Release (or is the link, which it cannot then replace), and once every hold ends the
// update after leaves the new version and nothing else. Two more holds come on the next update's
// own steps: its swap held for three tries, alone or beside a committed version held for ever (a
// recovery that waited out the install's budget on that one would leave the swap no wait at all).
// One half of the sweep runs beside a stale slot, the other without, each a test of its own so
// that the two can run side by side.
class SweepTest : public BusyDiskTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SweepTest, KillsAndHoldsTogetherNeverCostTheUserTheirVersion) {
  enum class Held { nothing, old_version, new_version, release, link, swap, committed_and_swap };
  const std::pair<Held, const char*> kinds[] = {
      {Held::nothing, "nothing held"},
      {Held::old_version, "a file of the old version"},
      {Held::new_version, "a file of the new version"},
      {Held::release, "a file in Release"},
      {Held::link, "the Start-menu link"},
      {Held::swap, "the next swap for three tries"},
      {Held::committed_and_swap, "a committed version for ever and the next swap for three tries"},
  };
  // The file of that name in a committed (ready) slot, if one holds it now.
  auto find_committed = [&](const std::string& name) -> std::optional<std::string> {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(fs_path(folder()), error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      const std::string path = text_of(it->path());
      if (text_of(it->path().filename()) == name && path.find(platform_.separator() + std::string("ready-")) != std::string::npos) {
        return path;
      }
    }
    return std::nullopt;
  };
  // The generation the next update gives its slots: one more than the newest on disk.
  auto next_generation = [&] {
    static const std::regex slot("(old|ready)-([0-9]+)");
    std::uint64_t newest = 0;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(fs_path(folder()), error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      std::smatch match;
      const std::string name = text_of(it->path().filename());
      if (std::regex_match(name, match, slot)) newest = std::max<std::uint64_t>(newest, std::stoull(match[2].str()));
    }
    return newest + 1;
  };
  // Holds the next update's swap for three tries: its new program, once committed.
  auto hold_swap = [&] {
    busy_.hold(work("ready-" + std::to_string(next_generation()) + "/" + release_entry(identity::kExecutable)), 3);
  };
  // The file of that name, wherever it lies now.
  auto find = [&](const std::string& name) -> std::optional<std::string> {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(fs_path(folder()), error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (text_of(it->path().filename()) == name) return text_of(it->path());
    }
    return std::nullopt;
  };
  const std::string release = in_folder(identity::kReleaseFolder);
  auto in_release = [&](const std::string& path) { return path.compare(0, release.size() + 1, release + platform_.separator()) == 0; };
  auto set_up = [&](bool stale) {
    put_version(identity::kReleaseFolder, kOldVersion);
    ASSERT_TRUE(platform_.create_directories(link().substr(0, link().find_last_of(platform_.separator()))));
    testing::write_all(link(), "an earlier link");
    if (stale) {
      put_work_folder(std::string(identity::kReleaseFolder) + ".ventrel", {{"old-1", kStaleVersion}});
      busy_.hold(work("old-1/" + release_entry("data/app.so")));
    }
  };
#ifdef _WIN32
  const std::uint64_t stride = 7;
#else
  const std::uint64_t stride = 1;
#endif
  std::uint64_t combinations = 0;
  const bool stale = GetParam();
  {
    set_up(stale);
    ASSERT_TRUE(busy_update().ok());
    const std::uint64_t points = busy_.calls();
    busy_.release_all();
    ASSERT_TRUE(platform_.remove_tree(folder()));
    for (std::uint64_t point = 0; point < points; point += stride) {
      for (const auto& [kind, what] : kinds) {
        for (bool hold_ends : {false, true}) {
          // Nothing of an earlier run is held there: ended or kept on is the same case.
          if (kind == Held::swap && hold_ends) continue;
          SCOPED_TRACE(std::string(what) + (stale ? ", beside a stale slot" : "") + (hold_ends ? ", then ended" : ", kept on") +
                       ", killed before change " + std::to_string(point));
          set_up(stale);
          busy_.stop_at(point);
          (void)busy_update();
          busy_.stop_at(testing::StoppingPlatform::kNever);
          std::optional<std::string> held;
          switch (kind) {
            case Held::nothing: break;
            case Held::old_version: held = find("old-only.dat"); break;
            case Held::new_version: held = find("new-only.dat"); break;
            case Held::release:
              if (exists(release)) held = in_folder(release_entry(identity::kExecutable));
              break;
            case Held::link: held = link(); break;
            case Held::swap: break;
            case Held::committed_and_swap: held = find_committed("new-only.dat"); break;
          }
          if (held) busy_.hold(*held);
          ASSERT_TRUE(complete_version_somewhere());

          if (hold_ends) busy_.release_all();
          // The swap's hold is the next update's own: it comes whether the earlier holds ended or not.
          if (kind == Held::swap || kind == Held::committed_and_swap) hold_swap();
          CommandResult next = busy_update();
          const bool may_fail = !hold_ends && held && (in_release(*held) || kind == Held::link);
          if (next.ok()) {
            EXPECT_TRUE(holds(release, kNewVersion));
          } else {
            EXPECT_TRUE(may_fail) << answer_text(next);
            EXPECT_TRUE(holds(release, kOldVersion) || holds(release, kNewVersion)) << answer_text(next);
          }
          EXPECT_FALSE(exists(in_folder(release_entry("data/stale-only.dat"))));

          busy_.release_all();
          CommandResult after = busy_update();
          ASSERT_TRUE(after.ok()) << answer_text(after);
          EXPECT_TRUE(holds(release, kNewVersion));
          EXPECT_EQ(names_in(folder()), (std::set<std::string>{identity::kReleaseFolder, "uninstall.bat"}));
          ASSERT_TRUE(platform_.remove_tree(folder()));
          ++combinations;
        }
      }
    }
  }
  std::cout << combinations << " combinations of a kill, a hold and the updates after it\n";
  forget_registration();
}

INSTANTIATE_TEST_SUITE_P(BesideAStaleSlotOrNot, SweepTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "beside_a_stale_slot" : "alone"; });

// --- two installers at once --------------------------------------------------------------------------

// --- the run's log: what support reads of an install ---------------------------------------------

// A run logged into a temp folder of the test's own. The log is the process's: one run at a time.
class LoggedRun {
 public:
  explicit LoggedRun(const std::string& temp) : temp_(temp) {
    EXPECT_TRUE(system_platform().create_directories(temp_));
    run_log::start("install_test");
  }
  ~LoggedRun() { run_log::finish(0); }
  LoggedRun(const LoggedRun&) = delete;
  LoggedRun& operator=(const LoggedRun&) = delete;

  // The events so far, without their times and threads.
  std::vector<std::string> events() const {
    run_log::flush();
    static const std::regex columns(R"(^ *\d+ +\d+  (.*)$)");
    std::vector<std::string> events;
    std::istringstream lines(testing::read_all(run_log::path()));
    for (std::string line; std::getline(lines, line);) {
      std::smatch match;
      events.push_back(std::regex_match(line, match, columns) ? match[1].str() : "(not a log line: " + line + ")");
    }
    return events;
  }

 private:
  std::string temp_;
#ifdef _WIN32
  testing::ScopedEnv tmp_{"TMP", temp_.c_str()};
#else
  testing::ScopedEnv tmp_{"TMPDIR", temp_.c_str()};
#endif
};

bool has(const std::vector<std::string>& events, const std::string& event) {
  return std::find(events.begin(), events.end(), event) != events.end();
}

// The steps' lines, their durations as "N ms".
std::vector<std::string> steps_of(const std::vector<std::string>& events) {
  static const std::regex step(
      "(settle|move the old version out|unpack|check|commit|swap|tidy|uninstall script|registry|Start-menu link|"
      "roll back): (started|done in|failed after|left after).*");
  std::vector<std::string> steps;
  for (const std::string& event : events) {
    if (std::regex_match(event, step)) steps.push_back(std::regex_replace(event, std::regex("\\d+ ms"), "N ms"));
  }
  return steps;
}

TEST_F(UpdateTest, TheLogTellsEachStepOfAnUpdateWithItsDurationAndNothingPerFile) {
  put_version(identity::kReleaseFolder, kOldVersion);
  LoggedRun run(path("temp"));
  ASSERT_TRUE(update().ok());
  const std::vector<std::string> events = run.events();
  std::vector<std::string> expected;
  for (const char* step : {"settle", "move the old version out", "unpack", "check", "commit", "swap", "tidy",
                           "uninstall script", "registry", "Start-menu link"}) {
    expected.push_back(std::string(step) + ": started");
    expected.push_back(std::string(step) + ": done in N ms");
  }
  EXPECT_EQ(steps_of(events), expected);
  // No line for a file: writing the log costs the unpack nothing.
  for (const auto& [name, bytes] : kNewVersion) {
    const std::string file = name.substr(name.find_last_of('/') + 1);
    for (const std::string& event : events) EXPECT_EQ(event.find(file), std::string::npos) << event;
  }
  EXPECT_TRUE(has(events, "recovery: found Release \"" + in_folder(identity::kReleaseFolder) + "\" complete"));
  EXPECT_TRUE(has(events, "recovery: chosen: Release stays; every other version is left over"));
  EXPECT_TRUE(has(events, "install into \"" + folder() + "\": update 1, work folder \"" +
                              in_folder(std::string(identity::kReleaseFolder) + ".ventrel") + "\""));
  forget_registration();
}

// Killed past its commit: what the next run found, what it chose and did, and the old version it
// could then not remove, with the system's reason.
TEST_F(UpdateTest, TheLogTellsTheRecoverysSnapshotItsChoiceAndWhatCouldNotBeRemoved) {
  const std::string work_folder = in_folder(std::string(identity::kReleaseFolder) + ".ventrel");
  put_work_folder(std::string(identity::kReleaseFolder) + ".ventrel", {{"old-1", kOldVersion}, {"ready-1", kNewVersion}});
  platform_.removals_refused = true;
  LoggedRun run(path("temp"));
  CommandResult result = update();
  platform_.removals_refused = false;
  ASSERT_TRUE(result.ok()) << answer_text(result);
  const std::vector<std::string> events = run.events();
  const std::string ready = work("ready-1/" + std::string(identity::kReleaseFolder));
  for (const std::string& event :
       {"recovery: found Release \"" + in_folder(identity::kReleaseFolder) + "\" missing",
        "recovery: found work folder \"" + work_folder + "\": old-1 (generation 1) complete, ready-1 (generation 1) complete",
        "recovery: chosen: ready-1 of \"" + work_folder + "\", else old-1 of \"" + work_folder +
            "\" goes in; every other version is left over",
        "recovery: \"" + ready + "\" moved in as Release",
        "left for a later run: \"" + work("1") + "\": " + system_error_text(kAccessDenied),
        "install into \"" + folder() + "\": update 2, work folder \"" + work_folder + "\""}) {
    EXPECT_TRUE(has(events, event)) << event;
  }
  forget_registration();
}

// The page's answer to a failed install is in the log with the step it failed in.
TEST_F(InstallTest, TheLogHoldsAFailedInstallsAnswerAndItsStep) {
  forget_registration();
  testing::ScopedEnv unset("APPDATA", nullptr);
  LoggedRun run(path("temp"));
  CommandResult failed = *dispatch_command("perform_install", nlohmann::json{{"installPath", path("apps")}}, platform_);
  ASSERT_FALSE(failed.ok());
  const std::vector<std::string> events = run.events();
  EXPECT_EQ(steps_of(events).back(), "Start-menu link: failed after N ms: " + failed.error().text);
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const std::string& event) {
    return event.rfind("answer perform_install failed after ", 0) == 0 && event.ends_with(" ms: " + failed.error().text);
  })) << failed.error().text;
  forget_registration();
}

// A process of the test holds a file of the old version for real, and the busy disk keeps the
// old version from moving for ever: once the budget is spent, the answer names who holds it after
// the system's text, and the log tells each pause and the holder. (Wine's Restart Manager names
// no one: there the answer stays as the system gave it.)
TEST_F(BusyDiskTest, AHoldThatOutlastsTheBudgetNamesItsHolder) {
  put_version(identity::kReleaseFolder, kOldVersion);
  const std::string held = in_folder(release_entry("data/app.so"));
  busy_.hold(held);
#ifdef _WIN32
  HoldingProcess holder(held, profile_.path());
  ASSERT_TRUE(holder.holds());
  const std::string holder_name = win32::running_on_wine() ? "" : "hold-file.exe " + std::to_string(holder.id());
#else
  const int open_file = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(open_file, 0);
  const std::string comm = testing::read_all("/proc/self/comm");
  const std::string holder_name = comm.substr(0, comm.find('\n')) + " " + std::to_string(::getpid());
#endif
  std::vector<std::string> events;
  CommandResult result = Error{"not run"};
  {
    LoggedRun run(path("temp"));
    result = busy_update();
    events = run.events();
  }
#ifndef _WIN32
  ::close(open_file);
#endif
  busy_.release_all();
  const std::string system_text = system_error_text(kAccessDenied);
  const std::string named = holder_name.empty() ? "" : " [" + holder_name + "]";
  EXPECT_EQ(answer_text(result), "无法清理旧版本: " + system_text + named);
  expect_old_version();
  const std::string release = in_folder(identity::kReleaseFolder);
  const std::string rename = "rename \"" + release + "\" to \"" + work("old-1/" + std::string(identity::kReleaseFolder)) + "\"";
  for (const std::string& event :
       {"held: " + rename + ": " + system_text + "; again in 20 ms, " + std::to_string(kHeldRetryBudgetMs - 20) +
            " ms of the budget left then",
        "hold outlasted the budget: \"" + release + "\": " + system_text + "; held by " +
            (holder_name.empty() ? "no process the system can name" : holder_name)}) {
    EXPECT_TRUE(has(events, event)) << event;
  }
  EXPECT_TRUE(has(steps_of(events), "move the old version out: failed after N ms: " + system_text + named));
}

TEST_F(InstallTest, SecondInstallWhileOneRunsIsRefusedAtOnce) {
  std::mutex mutex;
  std::condition_variable changed;
  bool first_unpacking = false;
  bool second_done = false;
  UnpackStep real = unpack_archive(platform_, testing::tar_file(release_entry(identity::kExecutable), "exe"));
  std::optional<CommandResult> first;
  std::thread installer([&] {
    first = install_application(platform_, path("apps"), [&](const std::string& destination) {
      std::unique_lock<std::mutex> lock(mutex);
      first_unpacking = true;
      changed.notify_all();
      changed.wait(lock, [&] { return second_done; });
      return real(destination);
    });
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return first_unpacking; });
  }
  bool second_unpacked = false;
  CommandResult second = install_application(platform_, path("apps"), [&](const std::string&) {
    second_unpacked = true;
    return Status();
  });
  {
    std::lock_guard<std::mutex> lock(mutex);
    second_done = true;
    changed.notify_all();
  }
  installer.join();
  EXPECT_FALSE(second.ok());
  EXPECT_EQ(answer_text(second), "另一个安装程序正在安装，请等它完成后再试");
  EXPECT_FALSE(second_unpacked);
  ASSERT_TRUE(first->ok()) << answer_text(*first);
  EXPECT_EQ(testing::read_all(join_path(path("apps"), {identity::kFolderName, identity::kReleaseFolder, identity::kExecutable}, platform_.separator())), "exe");
  // The lock goes with the run that held it.
  CommandResult third = install_application(platform_, path("apps"), unpack_archive(platform_, testing::tar_file(release_entry(identity::kExecutable), "exe")));
  EXPECT_TRUE(third.ok()) << answer_text(third);
  forget_registration();
}

TEST(InstallPaths, Absoluteness) {
  const PathRules windows = kWindowsPathRules;
  const PathRules posix = kPosixPathRules;
  struct Case {
    std::string path;
    bool on_windows;
    bool on_posix;
  };
  const Case cases[] = {
      {"D:\\Apps", true, false},       {"d:/Apps", true, false},        {"D:\\", true, false},
      {"D:", false, false},            {"D:Apps", false, false},        {"\\\\server\\share", true, false},
      {"//server/share/x", true, true}, {"\\\\server", false, false},   {"\\\\server\\", false, false},
      {"\\\\\\share", false, false},   {"\\Apps", false, false},        {"/home/u", false, true},
      {"apps", false, false},          {"", false, false},              {"   ", false, false},
      {" D:\\Apps", false, false},     {"1:\\Apps", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_absolute_path(c.path, windows), c.on_windows) << c.path;
    EXPECT_EQ(is_absolute_path(c.path, posix), c.on_posix) << c.path;
  }
}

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
