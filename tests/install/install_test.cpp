/*
 * Runs the installer inside a scratch user profile and checks its answer text, the files it leaves
 * and the values it registers. InstallTest supplies the profile and a platform that can be told to
 * fail, and UpdateTest adds helpers that put an earlier version in place first. The first test
 * installs the embedded payload; the tests that call install_application pass their own unpack
 * step, which is a small archive built in memory or a lambda that fails or records that it ran.
 * Together they pin the order of an install: check the path, settle leftovers, move the old
 * version aside, unpack, look for the program, then register and add the Start menu link. The two
 * tests at the end check the path rules alone, without a file system.
 */
#include "core/install.h"

#include <gtest/gtest.h>

#include "core/dispatch.h"
#include "core/paths.h"
#include "core/payload.h"
#include "core/uninstall.h"
#include "identity.h"
#include "tests/payload/tar_builder.h"
#include "tests/support/registry_view.h"
#include "tests/support/test_platform.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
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

// The application's names, from the identity the build generates.
const std::string kFolderName = identity::kFolderName;
// Held as std::string so that the tests can build names with +, such as kReleaseFolder + ".old",
// the name the previous version carries while it is set aside.
const std::string kReleaseFolder = identity::kReleaseFolder;
const std::string kExecutable = identity::kExecutable;

// An archive path below the release folder: release_entry("data/app.so").
std::string release_entry(const std::string& below) { return kReleaseFolder + "/" + below; }

#ifdef _WIN32
// Each system's own code goes through system_error_text, so a test can look for the same text the
// installer got from the system instead of a fixed sentence.
const std::uint32_t kDiskFull = ERROR_DISK_FULL;
const std::uint32_t kAccessDenied = ERROR_ACCESS_DENIED;
#else
// On Linux the codes are errno values, the form system_error_text is also given in the tests that
// call it with ENOSPC, EPERM or errno.
const std::uint32_t kDiskFull = ENOSPC;
const std::uint32_t kAccessDenied = EACCES;
#endif

// The test's platform with two faults it can be asked for: a disk that fills up after so many
// bytes of file data, and one folder whose removal the system refuses.
class FaultyPlatform : public testing::FolderPlatform {
 public:
  // One budget for the files created through this platform, counted down as they are written.
  // UINT64_MAX means no limit. A test that sets it must set it back, because what has been spent
  // is not returned when files are removed.
  std::uint64_t free_bytes = UINT64_MAX;
  // Compared as a whole string with the path given to remove_tree, so it must be spelt with the
  // platform's separator. Empty means that no removal is refused.
  std::string undeletable;

  // The base class opens the real file, and an error from it is returned unchanged. A file that
  // did open is wrapped so that its writes draw on free_bytes.
  Result<std::unique_ptr<OutputFile>> create_file(const std::string& path) override {
    Result<std::unique_ptr<OutputFile>> file = FolderPlatform::create_file(path);
    if (!file) return file;
    return std::unique_ptr<OutputFile>(std::make_unique<FillingFile>(std::move(*file), free_bytes));
  }
  // The same wrapping for a file created by name inside an open folder. Both ways of creating a
  // file are overridden, so the limit holds whichever one the unpacking takes.
  Result<std::unique_ptr<OutputFile>> create_file_in(Directory& folder, const std::string& name) override {
    Result<std::unique_ptr<OutputFile>> file = FolderPlatform::create_file_in(folder, name);
    if (!file) return file;
    return std::unique_ptr<OutputFile>(std::make_unique<FillingFile>(std::move(*file), free_bytes));
  }
  // Refuses the named folder itself and leaves its contents untouched. Removing a parent folder is
  // not matched and goes through to the base class.
  Status remove_tree(const std::string& path) override {
    if (!undeletable.empty() && path == undeletable) return Error{system_error_text(kAccessDenied)};
    return FolderPlatform::remove_tree(path);
  }

 private:
  // Passes calls on to the real file, except that write first takes its bytes from the shared
  // budget.
  class FillingFile : public OutputFile {
   public:
    // Keeps a reference to the budget, not a copy: two files written in turn use up the same
    // number. The platform must therefore outlive the files it has created.
    FillingFile(std::unique_ptr<OutputFile> file, std::uint64_t& free_bytes) : file_(std::move(file)), free_(free_bytes) {}
    Status write(std::string_view bytes) override {
      // The unlimited value is never counted down, so it stays recognisable however much is
      // written.
      if (free_ == UINT64_MAX) return file_->write(bytes);
      // Writes what still fits, as a disk that fills up midway does. With 50000 bytes free and a
      // block of 65536, 50000 are written, the budget drops to 0 and the call reports a full disk.
      // A later block of one byte or more then writes nothing and fails too.
      std::size_t fits = bytes.size() < free_ ? bytes.size() : static_cast<std::size_t>(free_);
      free_ -= fits;
      Status written = file_->write(bytes.substr(0, fits));
      // An error from the real write takes precedence. The full disk is reported only when the
      // part that fitted was written and something was left over; an empty write on a full disk
      // succeeds.
      if (written && fits < bytes.size()) return Error{system_error_text(kDiskFull)};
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
  // Points the platform's local app data at the scratch profile, so an install under test does not
  // use the user's own folder. The body runs after the members below are constructed, which is why
  // it can use local_ and platform_.
  InstallTest() {
    EXPECT_TRUE(platform_.create_directories(local_));
    platform_.folders[KnownFolder::local_app_data] = local_;
  }

  std::string path(const std::string& relative) { return profile_ / relative; }
  bool exists(const std::string& p) { return platform_.entry_kind(p) != EntryKind::missing; }

  // A string value of the Uninstall entry, or nothing when it is not there.
  std::optional<std::string> registered(const std::string& value_name) {
    return testing::registry_string(local_, kUninstallKey, value_name);
  }

  // On Windows the entry lives in the current user's real registry, which outlasts the scratch
  // profile, so tests that register call this when they are done. Some also call it first, so that
  // old values cannot satisfy their checks.
  void forget_registration() {
#ifdef _WIN32
    // The result is ignored because the key may not be there, and that is the state wanted anyway.
    RegDeleteKeyW(HKEY_CURRENT_USER, to_wide(kUninstallKey).c_str());
#else
    (void)platform_.remove_tree(local_ + "/ventrel");
#endif
  }

  // Must stay the first member: local_ and appdata_ are initialised from it in declaration order,
  // and they are destroyed before it.
  testing::ScratchDir profile_;
  std::string local_ = profile_ / "local";
  // Sets APPDATA to a folder that is not created here; the install test later finds the link below
  // it, so the folders on the way are made during the install.
  testing::ScopedEnv appdata_{"APPDATA", (profile_ / "roaming").c_str()};
  FaultyPlatform platform_;
};

// Goes through the public entry points: perform_install for a fresh install, then the dispatcher
// for a second one over it. The chosen folder has a space and non-ASCII characters in its name, so
// paths must keep both to reach the disk and the registry unharmed.
TEST_F(InstallTest, InstallsTheEmbeddedApplication) {
  // Without this, the registered() checks below could pass on values left by an earlier run.
  forget_registration();
  std::string chosen = path("Apps 中文");
  std::string folder = chosen + platform_.separator() + kFolderName;
  std::string executable = join_path(folder, {kReleaseFolder, kExecutable}, platform_.separator());

  CommandResult result = perform_install(platform_, chosen);
  ASSERT_TRUE(result.ok()) << answer_text(result);
  // The answer to a successful install is the full path of the program, not a message.
  EXPECT_EQ(answer_text(result), executable);
  EXPECT_TRUE(platform_.attributes(executable));
  EXPECT_TRUE(exists(join_path(folder, "uninstall.bat", platform_.separator())));
  EXPECT_EQ(registered("DisplayName"), identity::kDisplayName);
  EXPECT_EQ(registered("InstallLocation"), folder);
  EXPECT_EQ(registered("DisplayIcon"), executable);
  EXPECT_EQ(registered("DisplayVersion"), app_version_label());
  EXPECT_TRUE(exists(path("roaming/Microsoft/Windows/Start Menu/Programs/" + std::string(identity::kLinkFileName))));

  // Again: Release is replaced whole, the rest of the install folder stays, the script is rewritten.
  std::string stray = join_path(folder, {kReleaseFolder, "left-over.dll"}, platform_.separator());
  // This file lies beside the release folder while the stray one lies inside it; that alone
  // decides which of the two survives the second install.
  std::string kept = join_path(folder, "user-settings.json", platform_.separator());
  std::string script = join_path(folder, "uninstall.bat", platform_.separator());
  testing::write_all(stray, "old");
  testing::write_all(kept, "mine");
  testing::write_all(script, "stale");
  // This time through the dispatcher, which hands the unpacking's progress on.
  std::vector<double> shares;
  // The callback stores into shares by reference, so shares has to live until the dispatched
  // command returns.
  CommandEvents events{[&](double share) { shares.push_back(share); }};
  result = *dispatch_command("perform_install", nlohmann::json{{"installPath", chosen}}, platform_, events);
  ASSERT_TRUE(result.ok()) << answer_text(result);
  // At least two reports are needed for the first (0.0) and the last (1.0) to be different ones.
  ASSERT_GE(shares.size(), 2u);
  EXPECT_EQ(shares.front(), 0.0);
  EXPECT_EQ(shares.back(), 1.0);
  EXPECT_FALSE(exists(stray));
  EXPECT_EQ(testing::read_all(kept), "mine");
  EXPECT_NE(testing::read_all(script), "stale");
  EXPECT_TRUE(platform_.attributes(executable));
  EXPECT_FALSE(exists(join_path(folder, kReleaseFolder + ".old", platform_.separator())));
  forget_registration();
}

// A small release of the test's own, so each step's failure can be reached.
UnpackStep unpack_archive(Platform& platform, std::string tar) {
  // Compresses once, when the step is made. The lambda owns the compressed bytes, so the step can
  // run more than once, but it holds the platform by reference and must not outlive it. The
  // end-of-archive blocks are added here, so callers pass only their entries.
  std::string xz = testing::xz_compress(tar + testing::tar_end());
  return [&platform, xz](const std::string& destination) { return unpack_xz_tar(platform, xz, destination); };
}

// The unpacking itself succeeds here; the install fails on the later look for the program. With no
// earlier version to put back, the release folder must be gone altogether.
TEST_F(InstallTest, PayloadWithoutTheExecutableStopsAfterUnpackingAndTakesItBack) {
  std::string chosen = path("apps");
  CommandResult result = install_application(
      platform_, chosen, unpack_archive(platform_, testing::tar_file(release_entry("data/app.so"), "code")));
  std::string folder = chosen + platform_.separator() + kFolderName;
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(answer_text(result),
            "安装完成但未找到主程序: " + join_path(folder, {kReleaseFolder, kExecutable}, platform_.separator()));
  EXPECT_FALSE(exists(join_path(folder, kReleaseFolder, platform_.separator())));
  // The uninstall script is absent as well, so a failed install does not offer to remove something
  // that is not there.
  EXPECT_FALSE(exists(join_path(folder, "uninstall.bat", platform_.separator())));
}

// Pins how far an install gets before the Start menu: the program is unpacked and registered by
// then, and a failure at the link takes neither back.
TEST_F(InstallTest, MissingAppDataStopsAtTheStartMenuWithTheApplicationInPlace) {
  forget_registration();
  // Unsets the variable over the value the fixture gave it, for the length of this test.
  testing::ScopedEnv unset("APPDATA", nullptr);
  std::string chosen = path("apps");
  CommandResult result =
      install_application(platform_, chosen, unpack_archive(platform_, testing::tar_file(release_entry(kExecutable), "exe")));
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(answer_text(result), "获取 APPDATA 失败: environment variable not found");
  EXPECT_TRUE(exists(join_path(chosen, {kFolderName, kReleaseFolder, kExecutable}, platform_.separator())));
  EXPECT_EQ(registered("DisplayName"), identity::kDisplayName);
  forget_registration();
}

// The step fails without touching the disk, so the answer is exactly the installer's prefix
// followed by the step's own text.
TEST_F(InstallTest, UnpackFailureIsReportedWithItsText) {
  CommandResult result = install_application(platform_, path("apps"), [](const std::string&) {
    return Status(Error{"integrity check failed"});
  });
  EXPECT_EQ(answer_text(result), "解压安装文件失败: integrity check failed");
}

// A plain file stands where the chosen folder should be, so no folder can be made below it.
TEST_F(InstallTest, InstallFolderThatCannotBeCreated) {
  testing::write_all(path("file"), "x");
  std::string chosen = path("file");
  // Makes the same call the installer is expected to make and keeps its error, because the wording
  // differs between systems. The unpack step below reports success, so the failure can come only
  // from creating the folder.
  Status expected = platform_.create_directories(chosen + platform_.separator() + kFolderName);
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
  std::string folder = join_path(path("apps"), kFolderName, platform_.separator());
  std::string release = join_path(folder, kReleaseFolder, platform_.separator());
  // The first pass puts the link inside the release folder, the second makes the release folder
  // itself the link. Following the link in either pass would delete or overwrite what lies in the
  // outside folder.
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
        platform_, path("apps"), unpack_archive(platform_, testing::tar_file(release_entry(kExecutable), "new")));
    ASSERT_TRUE(result.ok()) << answer_text(result);
    // In the second pass this shows that the link was replaced by a real folder, not unpacked
    // through.
    EXPECT_EQ(platform_.entry_kind(release), EntryKind::directory);
    EXPECT_EQ(testing::read_all(join_path(release, kExecutable, platform_.separator())), "new");
    EXPECT_FALSE(exists(join_path(release, "link", platform_.separator())));
    EXPECT_FALSE(exists(join_path(folder, kReleaseFolder + ".old", platform_.separator())));
    EXPECT_EQ(testing::read_all(outside + platform_.separator() + "precious"), "keep me") << whole_release_is_link;
    // The second pass makes its link at this same path, which has to be free by then.
    ASSERT_TRUE(platform_.remove_tree(release));
  }
}

// --- paths from outside ----------------------------------------------------------------------------

std::string not_absolute(const std::string& path) { return "安装路径不是完整的绝对路径: \"" + path + "\""; }

// A refused path must cost nothing: the unpack step does not run, no install folder appears and a
// file already in a release folder stays.
TEST_F(InstallTest, PathsThatAreNotAbsoluteOrHoldANulAreRefusedBeforeAnything) {
  const char separator = platform_.separator();
  std::string docs = path("docs");
  ASSERT_TRUE(platform_.create_directories(join_path(docs, kReleaseFolder, separator)));
  std::string mine = join_path(docs, {kReleaseFolder, "mine.txt"}, separator);
  testing::write_all(mine, "mine");
  struct Case {
    std::string path;
    std::string message;
  };
  // A NUL is added as std::string(1, '\0') because a string made from a plain literal ends at its
  // first NUL: "\0" would give an empty path and test a different rule. Blank paths are quoted
  // back unchanged in the message, without trimming.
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
    // Set by the step, so it tells a refusal made before unpacking from an install that failed
    // later with the same text.
    bool unpacked = false;
    CommandResult result = install_application(platform_, c.path, [&](const std::string&) {
      unpacked = true;
      return Status();
    });
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(answer_text(result), c.message);
    EXPECT_FALSE(unpacked);
    EXPECT_EQ(testing::read_all(mine), "mine");
    EXPECT_FALSE(exists(join_path(docs, kFolderName, separator)));
  }
}

// --- a failed update keeps the working version -------------------------------------------------------

// The version installed before: a test checks it byte for byte after a failed update.
const std::vector<std::pair<std::string, std::string>> kOldVersion = {
    {release_entry(kExecutable), "old program"},
    {release_entry("data/app.so"), std::string(3000, 'o')},
    {release_entry("data/old-only.dat"), "only in the old version"},
};

// The new version: larger, with a file the old one lacks.
std::string new_version_tar() {
  // 200000 bytes is more than either limit used below, the 50000-byte budget and the 128 KiB
  // (131072-byte) file system. The file comes first in the archive, so space runs out before the
  // new program is reached.
  std::string big(200000, '\0');
  std::uint32_t state = 1;
  // Unsigned arithmetic wraps at 32 bits, so the bytes are the same on each run and system. The
  // first state is 1 * 1103515245 + 12345 = 1103527590, whose top byte is 65, 'A'.
  for (char& c : big) c = static_cast<char>((state = state * 1103515245 + 12345) >> 24);
  return testing::tar_file(release_entry("data/app.so"), big) +
         testing::tar_file(release_entry("data/new-only.dat"), "new") +
         testing::tar_file(release_entry(kExecutable), "new program");
}

// Works on one install folder below "apps", the folder its tests pass to install_application.
// Names are given in archive form with '/', and in_folder turns them into paths on disk.
class UpdateTest : public InstallTest {
 protected:
  std::string folder() { return join_path(path("apps"), kFolderName, platform_.separator()); }
  // The result is compared with paths in answers and with undeletable, so the separators must be
  // the platform's: on Windows "a/b" becomes "a\b" below the install folder.
  std::string in_folder(const std::string& relative) {
    std::string converted = relative;
    for (char& c : converted) {
      if (c == '/') c = platform_.separator();
    }
    return join_path(folder(), converted, platform_.separator());
  }

  // Writes files beside whatever is there already and removes nothing. It uses the test helper to
  // write, not the platform, so an old version takes nothing from free_bytes.
  void put_version(const std::string& release_name, const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, bytes] : files) {
      // Swaps the leading release folder of the archive name for release_name: given
      // kReleaseFolder + ".old", the entry for "data/app.so" lands in the ".old" folder at
      // data/app.so.
      std::string file = in_folder(release_name + name.substr(std::string(kReleaseFolder).size()));
      std::string parent = file.substr(0, file.find_last_of(platform_.separator()));
      ASSERT_TRUE(platform_.create_directories(parent));
      testing::write_all(file, bytes);
    }
  }

  // Release holds exactly the old version, and nothing is left beside it.
  void expect_old_version() {
    for (const auto& [name, bytes] : kOldVersion) EXPECT_EQ(testing::read_all(in_folder(name)), bytes) << name;
    EXPECT_FALSE(exists(in_folder(release_entry("data/new-only.dat"))));
    EXPECT_FALSE(exists(in_folder(kReleaseFolder + ".old")));
  }
};

// Two failures at different points, one in the middle of unpacking and one after it, must both end
// with the earlier version back in place. The second case starts from the state the first one
// left.
TEST_F(UpdateTest, FailedUpdateKeepsTheOldVersionByteForByte) {
  struct Case {
    const char* what;
    std::uint64_t free_bytes;
    std::string tar;
    std::string message_start;
  };
  const Case cases[] = {
      {"disk full while unpacking", 50000, new_version_tar(), "解压安装文件失败: "},
      {"payload without the program", UINT64_MAX, testing::tar_file(release_entry("data/new-only.dat"), "new"),
       "安装完成但未找到主程序: " + in_folder(release_entry(kExecutable))},
  };
  for (const Case& c : cases) {
    put_version(kReleaseFolder, kOldVersion);
    // Set after the old version is in place, so the whole budget goes to the install.
    platform_.free_bytes = c.free_bytes;
    CommandResult result = install_application(platform_, path("apps"), unpack_archive(platform_, c.tar));
    // Lifted at once, because the first case has used the budget up and the next one must start
    // without a limit.
    platform_.free_bytes = UINT64_MAX;
    EXPECT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(answer_text(result).substr(0, c.message_start.size()), c.message_start) << c.what << ": " << answer_text(result);
    // Only the disk case ends in a text from the system; for the other, message_start is already
    // the whole message.
    if (c.free_bytes != UINT64_MAX) { EXPECT_NE(answer_text(result).find(system_error_text(kDiskFull)), std::string::npos) << answer_text(result); }
    expect_old_version();
  }
}

#ifndef _WIN32
// The real thing on a small file system of its own, where the system is able to mount one.
TEST_F(UpdateTest, UpdateOnAFullFileSystemKeepsTheOldVersion) {
  // The folder has to exist before it can serve as the mount point.
  ASSERT_TRUE(platform_.create_directories(path("apps")));
  // Mounting usually needs privileges, so a refusal skips the test and does not fail it. 128 KiB
  // holds the old version's 3 KB or so, but not the new one's 200000-byte file.
  if (::mount("tmpfs", path("apps").c_str(), "tmpfs", 0, "size=128k") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here: " << system_error_text(errno);
  }
  // Unmounts when the test body is left, also by a failed ASSERT. That comes before the fixture's
  // members are destroyed, so the scratch folder is no longer a mount point's parent by then.
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount(at.c_str()); }
  } unmount{path("apps")};
  // Comes after the mount, or the old version would be hidden beneath the new file system.
  put_version(kReleaseFolder, kOldVersion);
  CommandResult result = install_application(platform_, path("apps"), unpack_archive(platform_, new_version_tar()));
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(answer_text(result).substr(0, std::string("解压安装文件失败: ").size()), "解压安装文件失败: ");
  EXPECT_NE(answer_text(result).find(system_error_text(ENOSPC)), std::string::npos) << answer_text(result);
  expect_old_version();
}
#endif

// Failing to remove the set-aside version does not fail the install, since the new version is
// complete by then. The leftover stays until a later install can clear it.
TEST_F(UpdateTest, OldVersionThatCannotBeRemovedIsClearedByTheNextInstall) {
  put_version(kReleaseFolder, kOldVersion);
  platform_.undeletable = in_folder(kReleaseFolder + ".old");
  CommandResult result = install_application(platform_, path("apps"), unpack_archive(platform_, new_version_tar()));
  ASSERT_TRUE(result.ok()) << answer_text(result);
  EXPECT_EQ(testing::read_all(in_folder(release_entry(kExecutable))), "new program");
  EXPECT_EQ(testing::read_all(in_folder(kReleaseFolder + ".old/" + kExecutable)), "old program");

  // The next install finds both a complete release and a leftover. It must drop the leftover and
  // not restore it, which the check for old-only.dat confirms.
  platform_.undeletable.clear();
  result = install_application(platform_, path("apps"), unpack_archive(platform_, new_version_tar()));
  ASSERT_TRUE(result.ok()) << answer_text(result);
  EXPECT_EQ(testing::read_all(in_folder(release_entry(kExecutable))), "new program");
  EXPECT_FALSE(exists(in_folder(kReleaseFolder + ".old")));
  EXPECT_FALSE(exists(in_folder(release_entry("data/old-only.dat"))));
}

// Starts from what a stopped run can leave: a set-aside version with no release, with a partial
// one, or with a complete one beside it.
TEST_F(UpdateTest, LeftoverFromAnInterruptedRunIsRestoredOrRemoved) {
  const std::vector<std::pair<std::string, std::string>> complete = {{release_entry(kExecutable), "newer program"}};
  const std::vector<std::pair<std::string, std::string>> partial = {{release_entry("data/app.so"), "half"}};
  struct Case {
    const char* release;
    const std::vector<std::pair<std::string, std::string>>* release_files;
    const std::vector<std::pair<std::string, std::string>>* kept;
  };
  // The program decides. The partial release has app.so but no program, so the set-aside version
  // returns and app.so is 3000 'o' bytes again, not "half". The complete release has its program,
  // so it is kept and the set-aside version goes.
  const Case cases[] = {
      {"none", nullptr, &kOldVersion},
      {"partial", &partial, &kOldVersion},
      {"complete", &complete, &complete},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(platform_.create_directories(folder()));
    put_version(kReleaseFolder + ".old", kOldVersion);
    if (c.release_files) put_version(kReleaseFolder, *c.release_files);
    // This run fails at the unpack, so what it rolls back to is what it settled on at the start.
    CommandResult result = install_application(platform_, path("apps"), [](const std::string&) {
      return Status(Error{"stop here"});
    });
    EXPECT_EQ(answer_text(result), "解压安装文件失败: stop here");
    for (const auto& [name, bytes] : *c.kept) EXPECT_EQ(testing::read_all(in_folder(name)), bytes) << c.release;
    // Only the old version has this file, so finding it in the release folder tells which of the
    // two was kept.
    EXPECT_EQ(exists(in_folder(release_entry("data/old-only.dat"))), c.kept == &kOldVersion) << c.release;
    EXPECT_FALSE(exists(in_folder(kReleaseFolder + ".old"))) << c.release;
    // Each case needs an empty start; otherwise files of the previous one would mix with the
    // version put in place next.
    ASSERT_TRUE(platform_.remove_tree(folder()));
  }
}

#ifdef _WIN32
// Like a running executable: an old file open without delete sharing. Windows refuses to rename a
// folder with such a file in it, so the install stops with the old version whole and nothing
// unpacked. Wine renames the folder and refuses only the removal of the held file: the new version
// is complete, and what is left of the old one waits beside it. Once the file is closed, the next
// install leaves exactly one Release.
TEST_F(UpdateTest, FileHeldOpenInTheOldVersionKeepsItWhole) {
  put_version(kReleaseFolder, kOldVersion);
  std::string running = in_folder(release_entry(kExecutable));
  // Sharing is limited to reading, so renaming or deleting the file conflicts with this handle
  // while it is open.
  HANDLE held = CreateFileW(to_wide(running).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  CommandResult result = install_application(platform_, path("apps"), unpack_archive(platform_, new_version_tar()));
  // Closed before the checks, so that they and the next install see the files without the handle
  // in the way.
  CloseHandle(held);
  // Either outcome is accepted, depending on whether the system let the folder be renamed; a
  // mixture of the two versions is not.
  if (result.ok()) {
    EXPECT_EQ(testing::read_all(in_folder(release_entry(kExecutable))), "new program");
    EXPECT_EQ(testing::read_all(in_folder(release_entry("data/new-only.dat"))), "new");
    EXPECT_EQ(testing::read_all(in_folder(kReleaseFolder + ".old/" + kExecutable)), "old program");
  } else {
    EXPECT_EQ(answer_text(result).substr(0, std::string("无法清理旧版本: ").size()), "无法清理旧版本: ") << answer_text(result);
    expect_old_version();
  }
  result = install_application(platform_, path("apps"), unpack_archive(platform_, new_version_tar()));
  ASSERT_TRUE(result.ok()) << answer_text(result);
  EXPECT_EQ(testing::read_all(in_folder(release_entry(kExecutable))), "new program");
  EXPECT_FALSE(exists(in_folder(kReleaseFolder + ".old")));
}
#endif

#ifndef _WIN32
// The stand-in's counterpart of an old version Windows will not let go of: a Release folder the
// system refuses to rename (immutable, which stops root as well). Nothing is removed or unpacked.
TEST_F(UpdateTest, OldVersionThatCannotBeMovedStopsTheInstallWithNothingRemoved) {
  put_version(kReleaseFolder, kOldVersion);
  using testing::set_immutable;
  // Setting the flag needs both privileges and a file system that supports it, so a refusal skips
  // the test.
  if (!set_immutable(in_folder(kReleaseFolder), true)) GTEST_SKIP() << "this file system cannot make a folder immutable";
  bool unpacked = false;
  CommandResult result = install_application(platform_, path("apps"), [&](const std::string&) {
    unpacked = true;
    return Status();
  });
  // Cleared before any check, because an immutable folder could not be removed with the scratch
  // profile afterwards.
  set_immutable(in_folder(kReleaseFolder), false);
  // Renaming an immutable folder gives EPERM, not the EACCES that kAccessDenied stands for.
  EXPECT_EQ(answer_text(result), "无法清理旧版本: " + system_error_text(EPERM));
  EXPECT_FALSE(unpacked);
  expect_old_version();
}
#endif

// --- two installers at once --------------------------------------------------------------------------

TEST_F(InstallTest, SecondInstallWhileOneRunsIsRefusedAtOnce) {
  // Two flags under one mutex fix the order: the first install stops inside its unpack step until
  // the second has returned, and the second starts only once the first is there. If the second
  // waited for the first instead of being refused, neither could go on and the test would hang.
  std::mutex mutex;
  std::condition_variable changed;
  bool first_unpacking = false;
  bool second_done = false;
  UnpackStep real = unpack_archive(platform_, testing::tar_file(release_entry(kExecutable), "exe"));
  // Written by the installer thread and read only after join, so it needs no lock of its own.
  std::optional<CommandResult> first;
  std::thread installer([&] {
    first = install_application(platform_, path("apps"), [&](const std::string& destination) {
      std::unique_lock<std::mutex> lock(mutex);
      first_unpacking = true;
      changed.notify_all();
      // The predicate is tested before waiting and after each wake-up, so a notification that
      // comes early or a spurious wake-up does no harm. Waiting releases the mutex, which lets the
      // main thread see first_unpacking.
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
    // Lets the first install go on to its real unpacking, which must still succeed after the
    // refused attempt.
    std::lock_guard<std::mutex> lock(mutex);
    second_done = true;
    changed.notify_all();
  }
  installer.join();
  EXPECT_FALSE(second.ok());
  EXPECT_EQ(answer_text(second), "另一个安装程序正在安装，请等它完成后再试");
  EXPECT_FALSE(second_unpacked);
  ASSERT_TRUE(first->ok()) << answer_text(*first);
  EXPECT_EQ(testing::read_all(join_path(path("apps"), {kFolderName, kReleaseFolder, kExecutable}, platform_.separator())), "exe");
  // The lock goes with the run that held it.
  CommandResult third = install_application(platform_, path("apps"), unpack_archive(platform_, testing::tar_file(release_entry(kExecutable), "exe")));
  EXPECT_TRUE(third.ok()) << answer_text(third);
  forget_registration();
}

// Both rule sets are passed in explicitly, so Windows paths are checked on Linux too and the
// reverse. "D:" and "D:Apps" depend on the drive's current folder and are refused, as is a server
// name without a share. Leading spaces are not trimmed: " D:\Apps" is not absolute.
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

// A separator is added only where one is needed: "D:\Apps" gets one, while "D:\" and "D:/" keep
// their own. "D:" and an empty folder get none, so "D:" gives "D:tovani", still relative to the
// drive. Nothing is normalised, so "relative\." keeps its dot.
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
  // The list form applies the same rule to one part after another.
  EXPECT_EQ(join_path("D:\\Apps", {"tovani", "Release", "quillo.exe"}, '\\'), "D:\\Apps\\tovani\\Release\\quillo.exe");
}

}  // namespace
}  // namespace ventrel
