// The installation proper: one straight sequence of steps; the first failure ends it with its
// message. Only the application's own folder is ever taken back: the version that was there before
// is kept aside until the new one is complete, so a failed update leaves the working version in
// place. Everything after the unpack (script, registry, links) is simply redone by the next run.

#include "core/install.h"

#include <memory>

#include "core/paths.h"
#include "core/payload.h"
#include "core/shortcut.h"
#include "core/uninstall.h"
#include "identity.h"

namespace ventrel {

namespace {

// One install at a time per user: two installers in the same folder would remove each other's
// files while both report success.
constexpr const char* kInstallLockName = identity::kInstallLockName;

// Where the earlier version waits, within the install folder so that moving it is a rename on one
// volume, while the new version is unpacked: the release folder's name with this suffix.
constexpr char kSetAsideSuffix[] = ".old";

struct ReleasePaths {
  std::string release;
  std::string set_aside;
  std::string executable;
};

// A version is complete when its main program is there: the unpack writes it along with the rest,
// and the check after unpacking asks the same question.
bool is_complete(Platform& platform, const ReleasePaths& paths) {
  if (platform.entry_kind(paths.release) != EntryKind::directory) return false;
  Result<FileAttributes> executable = platform.attributes(paths.executable);
  return executable && !executable->is_directory;
}

Status remove_any(Platform& platform, const std::string& path) {
  switch (platform.entry_kind(path)) {
    case EntryKind::missing:
      return {};
    case EntryKind::directory:
    case EntryKind::link:
      return platform.remove_tree(path);
    default:
      return platform.remove_entry(path);
  }
}

// Puts the set-aside version back as Release, after removing what the failed unpack left there.
Status restore_set_aside(Platform& platform, const ReleasePaths& paths) {
  Status removed = remove_any(platform, paths.release);
  if (!removed) return removed;
  return platform.rename_entry(paths.set_aside, paths.release);
}

// A set-aside version found at the start is what an interrupted run (power lost, process killed)
// left: while there is no complete Release it is the user's working version and goes back;
// otherwise the interrupted run had finished its unpack and the old version is no longer needed.
Status settle_leftover(Platform& platform, const ReleasePaths& paths) {
  if (platform.entry_kind(paths.set_aside) == EntryKind::missing) return {};
  if (platform.entry_kind(paths.set_aside) == EntryKind::directory && !is_complete(platform, paths)) {
    return restore_set_aside(platform, paths);
  }
  return remove_any(platform, paths.set_aside);
}

// Removes the partly unpacked new version and brings the old one back. When that fails too, the
// set-aside version stays where settle_leftover finds it on the next run.
void roll_back(Platform& platform, const ReleasePaths& paths, bool had_old_version) {
  if (had_old_version) {
    (void)restore_set_aside(platform, paths);
  } else {
    (void)remove_any(platform, paths.release);
  }
}

}  // namespace

CommandResult install_application(Platform& platform, const std::string& install_path, const UnpackStep& unpack) {
  if (holds_nul(install_path)) return Error{kInstallPathHoldsNul};
  if (!is_absolute_path(install_path, platform.path_rules())) {
    return Error{"安装路径不是完整的绝对路径: \"" + install_path + "\""};
  }
  Result<std::unique_ptr<HeldLock>> lock = platform.try_lock(kInstallLockName);
  if (!lock) return Error{"无法获取安装锁: " + lock.error().text};
  if (!*lock) return Error{"另一个安装程序正在安装，请等它完成后再试"};

  const char separator = platform.separator();
  const std::string install_folder = join_path(install_path, identity::kFolderName, separator);

  if (!platform.attributes(install_folder)) {
    Status created = platform.create_directories(install_folder);
    if (!created) return Error{"无法创建安装目录: " + created.error().text};
  }

  // Only the application's own folder is replaced; uninstall.bat and anything else the user keeps
  // beside it stay.
  const ReleasePaths paths{join_path(install_folder, identity::kReleaseFolder, separator),
                           join_path(install_folder, std::string(identity::kReleaseFolder) + kSetAsideSuffix, separator),
                           join_path(install_folder, {identity::kReleaseFolder, identity::kExecutable}, separator)};
  Status settled = settle_leftover(platform, paths);
  if (!settled) return Error{"无法清理旧版本: " + settled.error().text};

  // A rename moves the whole old version or nothing: a file held open in it stops the install here
  // with every old file still in place. A link in Release's place is moved itself, not followed.
  const bool had_old_version = platform.entry_kind(paths.release) != EntryKind::missing;
  if (had_old_version) {
    Status moved = platform.rename_entry(paths.release, paths.set_aside);
    if (!moved) return Error{"无法清理旧版本: " + moved.error().text};
  }

  Status unpacked = unpack(install_folder);
  if (!unpacked) {
    roll_back(platform, paths, had_old_version);
    return Error{"解压安装文件失败: " + unpacked.error().text};
  }
  if (!platform.attributes(paths.executable)) {
    roll_back(platform, paths, had_old_version);
    return Error{"安装完成但未找到主程序: " + paths.executable};
  }

  // The new version is complete; the old one is only in the way now. When it cannot be removed
  // (a file in it is held open), the install has still succeeded: the folder stays under its
  // set-aside name, and the next install finds it beside a complete Release and removes it then.
  if (had_old_version) (void)remove_any(platform, paths.set_aside);

  Result<std::string> script = write_uninstall_script(platform, install_folder);
  if (!script) return Error{"写入卸载脚本失败: " + script.error().text};

  Status registered = register_uninstall_entry(platform, install_folder, paths.executable, *script);
  if (!registered) return registered.error();

  Status linked = create_start_menu_shortcut(platform, paths.executable);
  if (!linked) return linked.error();

  return paths.executable;
}

CommandResult perform_install(Platform& platform, std::string install_path, const UnpackProgress& progress) {
  return install_application(platform, install_path, [&](const std::string& destination) {
    return unpack_payload(platform, destination, progress);
  });
}

}  // namespace ventrel
