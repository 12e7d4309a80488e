// The installation proper: one straight sequence of steps; the first failure ends it with its
// message.
//
// An update must survive the process being killed at any instant: a complete version, the old one
// or the new one, always stands in the install folder, and the next run finds it from names
// alone. (Not the power failing: no file is pushed to the disk before the commit, so a crash of the
// whole system may leave files of the new version empty. A kill or a full disk leaves nothing
// incomplete under a trusted name.)
//
// Everything the installer keeps while it works lies in one folder of its own beside Release, so
// that every move is a rename within one volume:
//
//   Release.ventrel/                 ours: a folder under that name (or -2, -3, -4 when a folder of
//     made-by-ventrel                 the user's has it) holding this marker, written first and
//                                     removed last
//     old/Release                    the version the user had, moved out of Release
//     ready/Release                  the new version, complete: the rename to "ready" is the commit
//     1/, 2/, ...                    anything else: an unpack under way, or what is being removed;
//                                     never trusted
//
// The states an update goes through, and what the next run makes of each if this one stops there:
//
//   state                                   | on disk                                | next run
//   ----------------------------------------+----------------------------------------+-----------------
//   nothing started                         | Release                                | -
//   old version moved out                   | old/Release, no Release                | old goes back
//   unpacking                               | old/Release, N/Release partly written  | old goes back
//   committed                               | old/Release, ready/Release             | ready goes in
//   swapped                                 | Release (new), old/Release, ready/     | the rest goes
//   tidying                                 | Release (new), numbered folders        | the rest goes
//   failed before the commit, old put back  | Release (old), N/                      | the rest goes
//
// So the rule that settles any of them (settle_leftovers): when Release is complete, everything of
// ours is left over; otherwise the newest complete version we hold goes in, ready before old, and an
// old version goes back even when incomplete if nothing stands in Release: it is all the user has.
//
// Other processes hold files for a while (see core/held_retry.h): the moves an install cannot do
// without are retried while held, and a leftover that cannot be removed yet stays in our folder,
// never under a trusted name while Release is incomplete, and goes on a later run. An install
// needs only a complete Release to go on. The old version is moved out before anything is unpacked,
// so a Release that cannot be moved (a copy of the application still running from it) stops the
// install at once, with nothing unpacked.
//
// Everything after the swap (script, registry, links) is simply redone by the next run.

#include "core/install.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/held_retry.h"
#include "core/paths.h"
#include "core/payload.h"
#include "core/shortcut.h"
#include "core/uninstall.h"
#include "identity.h"

namespace ventrel {

namespace {

constexpr char kOursSuffix[] = ".ventrel";
constexpr int kOurNames = 4;
constexpr char kMarkerName[] = "made-by-ventrel";
constexpr char kOldName[] = "old";
constexpr char kReadyName[] = "ready";

std::string marker_text() {
  return std::string("The ") + identity::kDisplayName +
         " installer made this folder while updating the application, and removes it.\n";
}

bool is_number(const std::string& name) {
  return !name.empty() && name.size() < 10 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The install folder's Release and our folders beside it, and the checks and moves that concern
// them.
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
  std::string in(const std::string& ours, const std::string& name) const { return join_path(ours, name, separator_); }
  // The version a slot of ours holds.
  std::string version_in(const std::string& ours, const std::string& slot) const {
    return join_path(ours, {slot, identity::kReleaseFolder}, separator_);
  }

  // A version is complete when it is a folder holding the main program as a file: the one question
  // asked of Release before an install, of the new version once it is unpacked (it is committed
  // only when it holds) and of whatever an interrupted run left.
  bool is_complete(const std::string& version) const {
    return platform_.entry_kind(version) == EntryKind::directory &&
           platform_.entry_kind(join_path(version, identity::kExecutable, separator_)) == EntryKind::file;
  }

  // Our folders that are there now, by their names and markers.
  std::vector<std::string> ours() const {
    std::vector<std::string> found;
    for (int i = 0; i < kOurNames; ++i) {
      if (is_ours(name(i))) found.push_back(name(i));
    }
    return found;
  }

  // A stop right after making our folder leaves it empty, before its marker: such a folder under
  // one of our names goes. remove_entry takes a folder only when it is empty, so a folder of the
  // user's under that name loses nothing.
  void remove_empty_look_alikes() {
    for (int i = 0; i < kOurNames; ++i) {
      if (platform_.entry_kind(name(i)) == EntryKind::directory && !is_ours(name(i))) (void)platform_.remove_entry(name(i));
    }
  }

  // A folder of ours for an update: one that is there with both slots free (what a leftover that
  // could not be removed yet leaves), else a new one under the first free name, marked before
  // anything else goes in.
  Result<std::string> for_update() {
    for (const std::string& ours : this->ours()) {
      if (platform_.entry_kind(in(ours, kOldName)) == EntryKind::missing &&
          platform_.entry_kind(in(ours, kReadyName)) == EntryKind::missing) {
        return ours;
      }
    }
    for (int i = 0; i < kOurNames; ++i) {
      if (platform_.entry_kind(name(i)) != EntryKind::missing) continue;
      if (Status made = platform_.create_directory(name(i)); !made) return made.error();
      if (Status marked = platform_.write_file(in(name(i), kMarkerName), marker_text()); !marked) {
        (void)platform_.remove_tree(name(i));
        return marked.error();
      }
      return name(i);
    }
    return Error{"every name the installer may use for its folder " + name(0) + " is taken by something it did not make"};
  }

  // A numbered folder in `ours` for an unpack, or for what is to be removed: never trusted.
  Result<std::string> untrusted_name(const std::string& ours) {
    Result<std::vector<std::string>> names = platform_.list_directory(ours);
    if (!names) return names.error();
    std::uint32_t highest = 0;
    for (const std::string& name : *names) {
      if (is_number(name)) highest = std::max(highest, static_cast<std::uint32_t>(std::stoul(name)));
    }
    return in(ours, std::to_string(highest + 1));
  }

  // Moves Release into a new folder `container` of ours (a slot, or a numbered folder): a rename
  // moves the whole version or nothing, and a link in Release's place is moved itself, not
  // followed.
  Status move_release_to(const std::string& container, HeldRetry& retry) {
    if (Status made = platform_.create_directory(container); !made) return made;
    const std::string moved_release = join_path(container, identity::kReleaseFolder, separator_);
    Status moved = retry.run([&] { return platform_.rename_entry(release_, moved_release); });
    if (!moved) (void)platform_.remove_entry(container);
    return moved;
  }

  // Whether the `slot` of one of our folders holds a version, complete or not.
  bool holds(const std::string& ours, const std::string& slot) const {
    return platform_.entry_kind(version_in(ours, slot)) != EntryKind::missing;
  }

  // Puts the version in `slot` in as Release.
  Status move_in(const std::string& ours, const std::string& slot, HeldRetry& retry) {
    return retry.run([&] { return platform_.rename_entry(version_in(ours, slot), release_); });
  }

  // Clears one of our folders as far as it can be cleared now. A slot holding a version is renamed
  // to a numbered name first, so that a stop while removing it never leaves half a version under a
  // trusted name, and only while Release is complete: until then the slot may hold all the user
  // has. Then the numbered folders go, the marker last of all and the folder with it. Nothing here
  // is retried or reported: what stays (a file another process holds) goes on a later run.
  void tidy(const std::string& ours) {
    const bool release_complete = is_complete(release_);
    for (const char* slot : {kReadyName, kOldName}) {
      std::string container = in(ours, slot);
      if (platform_.entry_kind(container) == EntryKind::missing) continue;
      if (platform_.entry_kind(version_in(ours, slot)) == EntryKind::missing) {
        (void)platform_.remove_entry(container);
      } else if (release_complete) {
        if (Result<std::string> numbered = untrusted_name(ours)) (void)platform_.rename_entry(container, *numbered);
      }
    }
    Result<std::vector<std::string>> names = platform_.list_directory(ours);
    if (!names) return;
    bool emptied = true;
    for (const std::string& name : *names) {
      if (name == kMarkerName) continue;
      if (!is_number(name) || !platform_.remove_tree(in(ours, name))) emptied = false;
    }
    if (emptied && platform_.remove_entry(in(ours, kMarkerName))) (void)platform_.remove_entry(ours);
  }

 private:
  std::string name(int index) const {
    std::string name = std::string(identity::kReleaseFolder) + kOursSuffix;
    if (index > 0) name += "-" + std::to_string(index + 1);
    return join_path(folder_, name, separator_);
  }

  bool is_ours(const std::string& folder) const {
    return platform_.entry_kind(folder) == EntryKind::directory &&
           platform_.entry_kind(join_path(folder, kMarkerName, separator_)) == EntryKind::file;
  }

  Platform& platform_;
  char separator_;
  std::string folder_;
  std::string release_;
};

// Settles what an interrupted run left, from the names alone (the table above). Fails only when
// Release is not complete and the version that should take its place cannot be moved in.
Status settle_leftovers(InstallFolder& folder, HeldRetry& retry) {
  folder.remove_empty_look_alikes();
  const std::vector<std::string> ours = folder.ours();
  if (!folder.is_complete(folder.release())) {
    struct Keep {
      std::string ours;
      const char* slot;
    };
    std::optional<Keep> keep;
    for (const char* slot : {kReadyName, kOldName}) {
      for (const std::string& candidate : ours) {
        if (!keep && folder.is_complete(folder.version_in(candidate, slot))) keep = Keep{candidate, slot};
      }
    }
    if (!keep && !folder.has_release()) {
      for (const std::string& candidate : ours) {
        if (!keep && folder.holds(candidate, kOldName)) keep = Keep{candidate, kOldName};
      }
    }
    if (keep) {
      // What stands in Release is not complete: it goes to a numbered folder, to be removed.
      if (folder.has_release()) {
        Result<std::string> numbered = folder.untrusted_name(keep->ours);
        if (!numbered) return numbered.error();
        if (Status moved = folder.move_release_to(*numbered, retry); !moved) return moved;
      }
      if (Status moved = folder.move_in(keep->ours, keep->slot, retry); !moved) return moved;
    }
  }
  for (const std::string& leftover : ours) folder.tidy(leftover);
  return {};
}

// Undoes an update that failed before its new version went in: the unpack goes, and the old
// version comes back to Release. Should it not come back, it stays where it is, and the next run
// puts it back.
void put_old_version_back(InstallFolder& folder, const std::string& ours, bool moved_out, HeldRetry& retry) {
  if (moved_out) (void)folder.move_in(ours, kOldName, retry);
  folder.tidy(ours);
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
  // One budget for the waits on other processes' holds, for all the moves below.
  HeldRetry retry(platform);

  Status settled = settle_leftovers(folder, retry);
  if (!settled) return Error{"无法清理旧版本: " + settled.error().text};

  Result<std::string> ours = folder.for_update();
  if (!ours) return Error{"解压安装文件失败: " + ours.error().text};

  // The old version leaves Release first: when something holds it, nothing has been unpacked.
  const bool moved_out = folder.has_release();
  if (moved_out) {
    if (Status moved = folder.move_release_to(folder.in(*ours, kOldName), retry); !moved) {
      folder.tidy(*ours);
      return Error{"无法清理旧版本: " + moved.error().text};
    }
  }

  Result<std::string> staging = folder.untrusted_name(*ours);
  Status unpacked = staging ? unpack(*staging) : Status(staging.error());
  if (!unpacked) {
    put_old_version_back(folder, *ours, moved_out, retry);
    return Error{"解压安装文件失败: " + unpacked.error().text};
  }
  // The same question as before the install: a main program that is a folder is no install.
  if (!folder.is_complete(folder.in(*staging, identity::kReleaseFolder))) {
    put_old_version_back(folder, *ours, moved_out, retry);
    return Error{"安装完成但未找到主程序: " + executable};
  }
  // The commit point. A scanner may still be reading the files just written.
  if (Status committed = retry.run([&] { return platform.rename_entry(*staging, folder.in(*ours, kReadyName)); });
      !committed) {
    put_old_version_back(folder, *ours, moved_out, retry);
    return Error{"解压安装文件失败: " + committed.error().text};
  }
  if (Status swapped = folder.move_in(*ours, kReadyName, retry); !swapped) {
    put_old_version_back(folder, *ours, moved_out, retry);
    return Error{"无法换上新版本: " + swapped.error().text};
  }
  // The new version is in place; what is left only takes room, and what cannot be removed now
  // (a file in the old version held open) goes on a later run.
  folder.tidy(*ours);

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
