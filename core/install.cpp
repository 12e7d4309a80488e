// The installation proper: one straight sequence of steps; the first failure ends it with its
// message.
//
// An update must survive the process being killed, or the power failing, at any instant. So the
// version in Release is never touched until a complete new one stands beside it:
//
//   1. the new version is unpacked into a folder of ours under a "partial" name;
//   2. once every file is closed and the main program is there, that folder is renamed to a
//      "ready" name: the rename is the commit point;
//   3. the old Release is moved into a folder of ours under an "aside" name, and the ready version
//      is renamed to Release;
//   4. what is left of ours is renamed to a partial name and removed.
//
// Every state between two of these system calls holds a complete old or new version, under Release
// or under one of our names, and the names alone say which: a partial is never trusted, a ready
// version is complete, an aside version is the one the user had. The next run settles whatever an
// interrupted one left before it starts (settle_leftovers).
//
// Only folders the installer made are ever moved or removed. Each gets a marker file before
// anything else goes into it, and a folder under one of our names without the marker is the
// user's and stays as it is; each kind of folder has a few names to choose from, so that such a
// look-alike never stands in an update's way.
//
// Everything after the swap (script, registry, links) is simply redone by the next run.

#include "core/install.h"

#include <memory>
#include <optional>
#include <vector>

#include "core/paths.h"
#include "core/payload.h"
#include "core/shortcut.h"
#include "core/uninstall.h"
#include "identity.h"

namespace ventrel {

namespace {

enum class Stage { partial, ready, aside };

// Our folders lie beside Release, so that every move is a rename within one volume.
constexpr const char* kStageSuffixes[] = {".ventrel-partial", ".ventrel-ready", ".ventrel-aside"};
constexpr int kNamesPerStage = 4;
// Written into each of our folders before anything else goes in.
constexpr char kMarkerName[] = "made-by-ventrel";
// Beside the marker, the folder a version is unpacked into: it holds the payload's tree, so the
// version itself is <our folder>/unpacked/Release.
constexpr char kUnpackedName[] = "unpacked";

std::string marker_text() {
  return std::string("The ") + identity::kDisplayName +
         " installer made this folder while updating the application, and removes it.\n";
}

// Our folders in one install folder, and the checks and moves that concern them.
class InstallFolder {
 public:
  InstallFolder(Platform& platform, const std::string& folder)
      : platform_(platform),
        separator_(platform.separator()),
        folder_(folder),
        release_(join_path(folder, identity::kReleaseFolder, separator_)) {}

  const std::string& release() const { return release_; }
  bool has_release() const { return platform_.entry_kind(release_) != EntryKind::missing; }
  std::string executable() const { return join_path(release_, identity::kExecutable, separator_); }
  std::string unpacked(const std::string& ours) const { return join_path(ours, kUnpackedName, separator_); }
  std::string version_in(const std::string& ours) const {
    return join_path(ours, {kUnpackedName, identity::kReleaseFolder}, separator_);
  }

  // A version is complete when it is a folder holding the main program as a file: the one question
  // asked of Release before an install, of the new version once it is unpacked (a partial becomes
  // ready only when it holds) and of whatever an interrupted run left.
  bool is_complete(const std::string& version) const {
    return platform_.entry_kind(version) == EntryKind::directory &&
           platform_.entry_kind(join_path(version, identity::kExecutable, separator_)) == EntryKind::file;
  }

  // Our folders of one stage that are there now, by their names and markers.
  std::vector<std::string> ours(Stage stage) const {
    std::vector<std::string> found;
    for (int i = 0; i < kNamesPerStage; ++i) {
      std::string folder = name(stage, i);
      if (is_ours(folder)) found.push_back(folder);
    }
    return found;
  }

  // A stop right after making a folder leaves it empty, before its marker: such a folder under one
  // of our names goes. remove_entry takes a folder only when it is empty, so a folder of the user's
  // under that name loses nothing.
  void remove_empty_look_alikes() {
    for (Stage stage : {Stage::partial, Stage::ready, Stage::aside}) {
      for (int i = 0; i < kNamesPerStage; ++i) {
        std::string folder = name(stage, i);
        if (platform_.entry_kind(folder) == EntryKind::directory && !is_ours(folder)) {
          (void)platform_.remove_entry(folder);
        }
      }
    }
  }

  // Makes a folder of ours for `stage` under the first name that is free, marked before anything
  // else goes in.
  Result<std::string> make(Stage stage) {
    std::optional<std::string> folder = free_name(stage);
    if (!folder) return no_free_name(stage);
    if (Status made = platform_.create_directory(*folder); !made) return made.error();
    if (Status marked = platform_.write_file(join_path(*folder, kMarkerName, separator_), marker_text()); !marked) {
      (void)platform_.remove_tree(*folder);
      return marked.error();
    }
    return *folder;
  }

  // Moves Release into a new folder of ours for `stage` and answers that folder: a rename moves the
  // whole version or nothing, and a link in Release's place is moved itself, not followed.
  Result<std::string> move_release_into(Stage stage) {
    Result<std::string> ours = make(stage);
    if (!ours) return ours.error();
    Status moved = platform_.create_directory(unpacked(*ours));
    if (moved) moved = platform_.rename_entry(release_, version_in(*ours));
    if (!moved) {
      (void)remove(*ours);
      return moved.error();
    }
    return *ours;
  }

  // The commit point: a partial folder holding a complete version becomes a ready one.
  Result<std::string> commit(const std::string& partial) {
    std::optional<std::string> ready = free_name(Stage::ready);
    if (!ready) return no_free_name(Stage::ready);
    if (Status renamed = platform_.rename_entry(partial, *ready); !renamed) return renamed.error();
    return *ready;
  }

  // Puts the version held by one of our folders in as Release; the folder itself is left empty.
  Status move_in(const std::string& ours) { return platform_.rename_entry(version_in(ours), release_); }

  // Takes one of our folders away: first renamed to a partial name, so that a stop while removing
  // it never leaves half a version under a name that is trusted.
  Status discard(const std::string& ours) {
    std::optional<std::string> partial = free_name(Stage::partial);
    if (!partial) return no_free_name(Stage::partial);
    if (Status renamed = platform_.rename_entry(ours, *partial); !renamed) return renamed;
    return remove(*partial);
  }

  // Removes a partial folder of ours: the version first, the marker last, so that what a stop
  // leaves is still recognisably ours.
  Status remove(const std::string& partial) {
    std::string contents = unpacked(partial);
    if (platform_.entry_kind(contents) != EntryKind::missing) {
      if (Status removed = platform_.remove_tree(contents); !removed) return removed;
    }
    return platform_.remove_tree(partial);
  }

 private:
  std::string name(Stage stage, int index) const {
    std::string name = std::string(identity::kReleaseFolder) + kStageSuffixes[static_cast<int>(stage)];
    if (index > 0) name += "-" + std::to_string(index + 1);
    return join_path(folder_, name, separator_);
  }

  bool is_ours(const std::string& folder) const {
    return platform_.entry_kind(folder) == EntryKind::directory &&
           platform_.entry_kind(join_path(folder, kMarkerName, separator_)) == EntryKind::file;
  }

  std::optional<std::string> free_name(Stage stage) const {
    for (int i = 0; i < kNamesPerStage; ++i) {
      std::string folder = name(stage, i);
      if (platform_.entry_kind(folder) == EntryKind::missing) return folder;
    }
    return std::nullopt;
  }

  Error no_free_name(Stage stage) const {
    return Error{"every name the installer may use for its folder " + name(stage, 0) +
                 " is taken by something it did not make"};
  }

  Platform& platform_;
  char separator_;
  std::string folder_;
  std::string release_;
};

// Settles what an interrupted run left, from the names alone. A partial is removed. When Release
// is complete it stays and the rest of ours goes; otherwise the newest complete version takes its
// place: a ready one (the new version of a run stopped while swapping), else an aside one (the
// version the user had). An aside version goes back even when incomplete if nothing else stands
// in Release: it is all the user has.
Status settle_leftovers(InstallFolder& folder) {
  folder.remove_empty_look_alikes();
  for (const std::string& partial : folder.ours(Stage::partial)) {
    if (Status removed = folder.remove(partial); !removed) return removed;
  }
  if (!folder.is_complete(folder.release())) {
    std::optional<std::string> keep;
    for (Stage stage : {Stage::ready, Stage::aside}) {
      for (const std::string& ours : folder.ours(stage)) {
        if (!keep && folder.is_complete(folder.version_in(ours))) keep = ours;
      }
    }
    if (!keep && !folder.has_release() && !folder.ours(Stage::aside).empty()) keep = folder.ours(Stage::aside).front();
    if (keep) {
      if (folder.has_release()) {
        Result<std::string> discarded = folder.move_release_into(Stage::partial);
        if (!discarded) return discarded.error();
        if (Status removed = folder.remove(*discarded); !removed) return removed;
      }
      if (Status moved = folder.move_in(*keep); !moved) return moved;
    }
  }
  for (Stage stage : {Stage::ready, Stage::aside}) {
    for (const std::string& ours : folder.ours(stage)) {
      if (Status discarded = folder.discard(ours); !discarded) return discarded;
    }
  }
  return {};
}

// Unpacks the new version into a partial folder and, once it is complete, commits it: answers the
// ready folder. Whatever fails, the partial folder goes again and Release is as it was.
Result<std::string> unpack_new_version(InstallFolder& folder, const UnpackStep& unpack) {
  Result<std::string> staging = folder.make(Stage::partial);
  if (!staging) return Error{"解压安装文件失败: " + staging.error().text};
  Status unpacked = unpack(folder.unpacked(*staging));
  if (!unpacked) {
    (void)folder.remove(*staging);
    return Error{"解压安装文件失败: " + unpacked.error().text};
  }
  // The same question as before the install: a main program that is a folder is no install.
  if (!folder.is_complete(folder.version_in(*staging))) {
    (void)folder.remove(*staging);
    return Error{"安装完成但未找到主程序: " + folder.executable()};
  }
  Result<std::string> ready = folder.commit(*staging);
  if (!ready) {
    (void)folder.remove(*staging);
    return Error{"解压安装文件失败: " + ready.error().text};
  }
  return ready;
}

// Puts the ready version in as Release: the old one is moved aside first and, once the new one is
// in, taken away with the rest of ours. A failure leaves the old version in Release.
Status swap_in(InstallFolder& folder, const std::string& ready) {
  std::optional<std::string> old_version;
  if (folder.has_release()) {
    Result<std::string> aside = folder.move_release_into(Stage::aside);
    if (!aside) {
      (void)folder.discard(ready);
      return Error{"无法清理旧版本: " + aside.error().text};
    }
    old_version = *aside;
  }
  if (Status moved = folder.move_in(ready); !moved) {
    // The old version goes back. Should that fail as well, both stay where they are, and the next
    // run puts the new one in.
    if (!old_version || folder.move_in(*old_version)) {
      if (old_version) (void)folder.discard(*old_version);
      (void)folder.discard(ready);
    }
    return Error{"无法换上新版本: " + moved.error().text};
  }
  // The new version is in place; what is left only takes room. When the old one cannot be removed
  // (a file in it is held open) the install has still succeeded: the next run finds it beside a
  // complete Release and removes it then.
  (void)folder.discard(ready);
  if (old_version) (void)folder.discard(*old_version);
  return {};
}

}  // namespace

CommandResult install_application(Platform& platform, const std::string& install_path, const UnpackStep& unpack) {
  if (holds_nul(install_path)) return Error{kInstallPathHoldsNul};
  if (!is_absolute_path(install_path, platform.path_rules())) {
    return Error{"安装路径不是完整的绝对路径: \"" + install_path + "\""};
  }
  // One install at a time per user: two installers in the same folder would remove each other's
  // files while both report success.
  Result<std::unique_ptr<HeldLock>> lock = platform.try_lock(identity::kInstallLockName);
  if (!lock) return Error{"无法获取安装锁: " + lock.error().text};
  if (!*lock) return Error{"另一个安装程序正在安装，请等它完成后再试"};

  const std::string install_folder = join_path(install_path, identity::kFolderName, platform.separator());
  if (Status created = platform.create_directories(install_folder); !created) {
    return Error{"无法创建安装目录: " + created.error().text};
  }
  // Only the application's own folder is replaced; uninstall.bat and anything else the user keeps
  // beside it stay.
  InstallFolder folder(platform, install_folder);
  const std::string executable = folder.executable();

  Status settled = settle_leftovers(folder);
  if (!settled) return Error{"无法清理旧版本: " + settled.error().text};

  Result<std::string> ready = unpack_new_version(folder, unpack);
  if (!ready) return ready.error();

  Status swapped = swap_in(folder, *ready);
  if (!swapped) return swapped.error();

  Result<std::string> script = write_uninstall_script(platform, install_folder);
  if (!script) return Error{"写入卸载脚本失败: " + script.error().text};

  Status registered = register_uninstall_entry(platform, install_folder, executable, *script);
  if (!registered) return registered.error();

  Status linked = create_start_menu_shortcut(platform, executable);
  if (!linked) return linked.error();

  return executable;
}

CommandResult perform_install(Platform& platform, std::string install_path, const UnpackProgress& progress) {
  return install_application(platform, install_path, [&](const std::string& destination) {
    return unpack_payload(platform, destination, progress);
  });
}

}  // namespace ventrel
