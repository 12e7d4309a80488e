// The installation proper: one straight sequence of steps; the first failure ends it with its
// message. The file is longer than most on purpose: the state table below, the one choice made
// from it and the moves that carry it out are one argument, read together or not at all.
//
// An update must survive the process being killed at any instant: a complete version, the old one
// or the new one, always stands in the install folder, and the next run finds it from names
// alone. (Not the power failing: no file is pushed to the disk before the commit, so a crash of the
// whole system may leave files of the new version empty. A kill or a full disk leaves nothing
// incomplete under a trusted name.)
//
// Everything the installer keeps while it works lies in a work folder of its own beside Release,
// so that every move is a rename within one volume:
//
//   Release.ventrel/                 a work folder: a folder under that name (or -2, -3, -4 when a
//     made-by-ventrel                 folder of the user's has it) holding this marker, written
//                                     first and removed last
//     old-7/Release                  a slot: the version the user had, moved out of Release by
//                                     update 7
//     ready-7/Release                a slot: update 7's new version, complete: the rename to
//                                     "ready-7" is the commit
//     1/, 2/, ...                    anything else: an unpack under way, or what is being removed;
//                                     never trusted
//
// The number in a slot's name is its update's generation, one more than the newest found on disk
// when the update began. It is part of the name the slot is made under, before the move that fills
// it, so it survives any kill: of two slots, the higher generation holds the newer version, and of
// one generation, ready is newer than old. ("old" and "ready" without a number, left by an
// installer from before generations, count as generation 0.) Names alone would not do: on Windows
// a file held anywhere below a slot stops it from being renamed, so a slot that could not be
// tidied away stays under its trusted name, and a later update's slots stand beside it. Every
// generation the installer writes is read back: any decimal number that fits 64 bits (a longer
// one was planted, and is left alone as a name we do not know).
//
// The version the user last ran is known from names alone: a complete Release, else the newest
// old slot, which holds what stood in Release when the latest update began (an update moves the
// old version out before anything else, and a ready slot only ever holds a version that has not
// yet stood in Release). A version older than that one never goes into Release: not an older old
// slot, nor a ready slot of an earlier generation, both of which an update long ago could not
// tidy away.
//
// The states an update goes through, and what the next run makes of each if this one stops there
// (each row is a branch of choose_settlement):
//
//   state                                   | on disk                                 | next run
//   ----------------------------------------+-----------------------------------------+----------------
//   nothing started                         | Release                                 | -
//   old version moved out                   | old-N/Release, no Release               | old-N goes back
//   unpacking                               | old-N/Release, M/Release partly written | old-N goes back
//   committed                               | old-N/Release, ready-N/Release          | ready-N goes in
//   swapped                                 | Release (new), old-N/Release, ready-N/  | the rest goes
//   tidying                                 | Release (new), numbered folders         | the rest goes
//   failed before the swap, old put back    | Release (old), M/ or ready-N/Release    | the rest goes
//   any of these beside an older slot       | also old-K/Release, K < N (held)        | the same: the
//     that could not be tidied              |                                         | newest counts
//   committed, the new version held         | old-N/Release, ready-N/Release (held)   | old-N goes back
//   the swap failed: this run's rollback    | old-N/Release, ready-N/Release          | old-N goes back
//                                           |                                         | now; ready-N never
//   the swap of a first install failed      | ready-N/Release, no Release             | ready-N goes in
//                                           |                                         | at the next run
//
// What an interrupted run left is read once into a Snapshot, and one pure function
// (choose_settlement) says from it what goes into Release and what is left over: when Release is
// complete it stays and everything of ours is left over. Otherwise the complete versions from the
// newest down to the one the user last ran may go in, in that order: the first that moves goes
// in, and the others are left over. A version that cannot be moved (held) stays where it is,
// whole, and the next one is tried, so that a scanner holding a newer version never leaves
// Release empty while the user's own version could go back. When none is complete and nothing
// stands in Release at all, the newest incomplete one no older than the user's goes in: it is all
// the user has. A rollback withholds its own run's new version: an update that answers a failure
// never leaves its new version in Release without the script, the entry and the link that only a
// finished install writes; the version stays whole in its slot and the next run puts it in when
// nothing newer or the user's own is there.
//
// Other processes hold files for a while (see core/held_retry.h): this run's own moves (the old
// version out and back, the commit, the swap) are retried while held within the install's budget;
// a move that only recovers what an earlier run left gets a short wait of its own
// (kRecoveryMoveWaitMs) and never spends that budget. A leftover that cannot be removed yet stays
// in our folder, never renamed away from its slot while Release is incomplete, and goes on a later
// run. An install needs only a complete Release to go on. The old version is moved out before anything is
// unpacked, so a Release that cannot be moved (a copy of the application still running from it)
// stops the install at once, with nothing unpacked.
//
// Everything after the swap (script, registry, links) is simply redone by the next run.

#include "core/install.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/held_retry.h"
#include "core/paths.h"
#include "core/payload.h"
#include "core/run_log.h"
#include "core/shortcut.h"
#include "core/uninstall.h"
#include "core/work_folder.h"
#include "identity.h"

namespace ventrel {

namespace {

constexpr char kOldSlot[] = "old";
constexpr char kReadySlot[] = "ready";

std::string marker_text() {
  return std::string("The ") + identity::kDisplayName +
         " installer made this folder while updating the application, and removes it.\n";
}

// A name of digits only, read as the number the installer wrote it from; one that does not fit was
// not written by the installer.
std::optional<std::uint64_t> number_in(const std::string& name) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
  if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return number;
}

bool is_number(const std::string& name) { return number_in(name).has_value(); }

// --- what is on disk: the snapshot -------------------------------------------------------------

enum class Contents { missing, incomplete, complete };

const char* contents_text(Contents contents) {
  switch (contents) {
    case Contents::missing:
      return "missing";
    case Contents::incomplete:
      return "incomplete";
    case Contents::complete:
      return "complete";
  }
  return "?";
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

struct Slot {
  std::size_t work_folder = 0;  // in Snapshot::work_folders
  std::string name;             // "old-7"
  bool ready = false;           // ready (a committed new version), else old
  std::uint64_t generation = 0;
  Contents version = Contents::missing;  // of <slot>/Release
};

struct Snapshot {
  Contents release = Contents::missing;
  // Our names taken by a folder without the marker: a stop right after making a work folder.
  std::vector<std::string> unmarked;
  std::vector<std::string> work_folders;  // ours, marked, in name order
  std::vector<Slot> slots;

  std::uint64_t newest_generation() const {
    std::uint64_t newest = 0;
    for (const Slot& slot : slots) newest = std::max(newest, slot.generation);
    return newest;
  }
};

// "old", "ready", "old-7" or "ready-7": a slot's kind and generation.
std::optional<Slot> parse_slot_name(const std::string& name) {
  for (const char* kind : {kOldSlot, kReadySlot}) {
    const std::string prefix = kind;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    Slot slot;
    slot.name = name;
    slot.ready = prefix == kReadySlot;
    if (name.size() == prefix.size()) return slot;
    const std::optional<std::uint64_t> number = number_in(name.substr(prefix.size() + 1));
    if (name[prefix.size()] != '-' || !number) return std::nullopt;
    slot.generation = *number;
    return slot;
  }
  return std::nullopt;
}

std::string slot_name(bool ready, std::uint64_t generation) {
  return std::string(ready ? kReadySlot : kOldSlot) + "-" + std::to_string(generation);
}

// Whether slot `a` holds a newer version than slot `b`.
bool newer(const Slot& a, const Slot& b) {
  if (a.generation != b.generation) return a.generation > b.generation;
  if (a.ready != b.ready) return a.ready;
  return a.work_folder < b.work_folder;
}

// --- the choice ----------------------------------------------------------------------------------

struct Settlement {
  // The slots whose versions may go into Release, the first to try first: the first that moves in
  // goes in.
  std::vector<std::size_t> may_go_in;
  // What stands in Release is incomplete and is moved into a numbered folder first.
  bool release_set_aside = false;
  // Once a version of may_go_in is in, or Release is complete already, the versions in every other
  // slot are left over and may go. (Not when only an incomplete version goes in: the others are
  // kept until a complete one can.)
  bool others_left_over = false;
};

// `withheld`: the generation of a rollback's own update, whose new version never goes in.
Settlement choose_settlement(const Snapshot& snapshot, std::optional<std::uint64_t> withheld = std::nullopt) {
  Settlement settlement;
  // Nothing started, swapped, tidying, or failed with the old version put back: Release is what
  // the user has.
  if (snapshot.release == Contents::complete) {
    settlement.others_left_over = true;
    return settlement;
  }
  std::vector<std::size_t> newest_first;
  for (std::size_t i = 0; i < snapshot.slots.size(); ++i) {
    const Slot& slot = snapshot.slots[i];
    if (!(withheld && slot.ready && slot.generation == *withheld)) newest_first.push_back(i);
  }
  std::sort(newest_first.begin(), newest_first.end(),
            [&](std::size_t a, std::size_t b) { return newer(snapshot.slots[a], snapshot.slots[b]); });
  // Nothing older than the version the user last ran, the newest old slot that holds one, may go
  // in.
  const auto users = std::find_if(newest_first.begin(), newest_first.end(), [&](std::size_t i) {
    return !snapshot.slots[i].ready && snapshot.slots[i].version != Contents::missing;
  });
  if (users != newest_first.end()) newest_first.erase(users + 1, newest_first.end());
  // Committed: the ready slot is the newest; old version moved out, or unpacking: the old slot is.
  // Either may be held: then the next one down to the user's goes in.
  for (std::size_t i : newest_first) {
    if (snapshot.slots[i].version == Contents::complete) settlement.may_go_in.push_back(i);
  }
  settlement.others_left_over = !settlement.may_go_in.empty();
  // An incomplete Release moved out, and nothing complete anywhere: with nothing in Release, the
  // newest incomplete version is all the user has.
  if (settlement.may_go_in.empty() && snapshot.release == Contents::missing) {
    for (std::size_t i : newest_first) {
      if (snapshot.slots[i].version != Contents::missing) {
        settlement.may_go_in.push_back(i);
        break;
      }
    }
  }
  settlement.release_set_aside = !settlement.may_go_in.empty() && snapshot.release != Contents::missing;
  return settlement;
}

// --- the install folder and the moves in it --------------------------------------------------

class InstallFolder {
 public:
  InstallFolder(Platform& platform, const std::string& folder, HeldRetry& retry)
      : platform_(platform),
        separator_(platform.separator()),
        folder_(folder),
        release_(join_path(folder, identity::kReleaseFolder, separator_)),
        retry_(retry) {}

  const std::string& release() const { return release_; }
  bool has_release() const { return platform_.entry_kind(release_) != EntryKind::missing; }
  std::string executable() const { return join_path(release_, identity::kExecutable, separator_); }
  std::string child(const std::string& folder, const std::string& name) const { return join_path(folder, name, separator_); }

  // A version is complete when it is a folder holding the main program as a file: the one question
  // asked of Release before an install, of the new version once it is unpacked (it is committed
  // only when it holds) and of whatever an interrupted run left.
  Contents contents(const std::string& version) const {
    EntryKind kind = platform_.entry_kind(version);
    if (kind == EntryKind::missing) return Contents::missing;
    if (kind == EntryKind::directory &&
        platform_.entry_kind(join_path(version, identity::kExecutable, separator_)) == EntryKind::file) {
      return Contents::complete;
    }
    return Contents::incomplete;
  }

  // Whether the unpack in the numbered folder `staging` is a complete version: the same question
  // as before the install (a main program that is a folder is no install).
  Status check_complete(const std::string& staging) const {
    if (contents(child(staging, identity::kReleaseFolder)) == Contents::complete) return {};
    return Error{"no main program in " + quoted(staging)};
  }

  Snapshot snapshot() const {
    Snapshot snapshot;
    snapshot.release = contents(release_);
    for (int i = 0; i < kWorkFolderNameCount; ++i) {
      const std::string folder = work_folder_name(i);
      if (platform_.entry_kind(folder) != EntryKind::directory) continue;
      if (!is_marked(folder)) {
        snapshot.unmarked.push_back(folder);
        continue;
      }
      const std::size_t index = snapshot.work_folders.size();
      snapshot.work_folders.push_back(folder);
      Result<std::vector<std::string>> names = platform_.list_directory(folder);
      if (!names) continue;
      std::sort(names->begin(), names->end());
      for (const std::string& name : *names) {
        std::optional<Slot> slot = parse_slot_name(name);
        if (!slot || platform_.entry_kind(child(folder, name)) != EntryKind::directory) continue;
        slot->work_folder = index;
        slot->version = contents(version_in(folder, name));
        snapshot.slots.push_back(*slot);
      }
    }
    return snapshot;
  }

  // Reads what is on disk, chooses, and carries the choice out. Nothing here fails the install:
  // a version that cannot be moved in stays whole where it is, and what cannot be removed yet goes
  // on a later run. These moves only recover what an earlier run left, so each gets a short wait
  // of its own and none spends this run's budget. `withheld`: see choose_settlement. Answers the
  // snapshot's newest generation.
  std::uint64_t settle(std::optional<std::uint64_t> withheld = std::nullopt) {
    const Snapshot snapshot = this->snapshot();
    const Settlement settlement = choose_settlement(snapshot, withheld);
    log_choice(snapshot, settlement);
    // remove_entry takes a folder only when it is empty, so a folder of the user's under one of
    // our names loses nothing.
    for (const std::string& folder : snapshot.unmarked) (void)platform_.remove_entry(folder);
    std::optional<std::size_t> moved_in;
    Status cleared;
    if (settlement.release_set_aside) {
      HeldRetry wait(platform_, kRecoveryMoveWaitMs);
      Result<std::string> numbered = untrusted_name(snapshot.work_folders[snapshot.slots[settlement.may_go_in.front()].work_folder]);
      cleared = numbered ? move_release_to(*numbered, wait) : Status(numbered.error());
      if (!cleared) {
        run_log::note("recovery: the incomplete Release could not be set aside, so every version stays whole where it is: " +
                      cleared.error().text);
      }
    }
    for (std::size_t i : settlement.may_go_in) {
      if (!cleared) break;
      const Slot& slot = snapshot.slots[i];
      const std::string version = version_in(snapshot.work_folders[slot.work_folder], slot.name);
      HeldRetry wait(platform_, kRecoveryMoveWaitMs);
      if (Status moved = rename_retrying(version, release_, wait); !moved) {
        run_log::note("recovery: " + quoted(version) + " not moved in, it stays whole where it is: " + moved.error().text);
        continue;
      }
      moved_in = i;
      run_log::note("recovery: " + quoted(version) + " moved in as Release");
      break;
    }
    const bool others_left_over = settlement.others_left_over && (snapshot.release == Contents::complete || moved_in);
    for (std::size_t i = 0; i < snapshot.work_folders.size(); ++i) {
      tidy(snapshot, i, moved_in, others_left_over);
    }
    return snapshot.newest_generation();
  }

  // A work folder for an update: the first of ours that is there (slots of different generations
  // stand side by side in it), else a new one under the first free name, marked before anything
  // else goes in.
  Result<std::string> work_folder_for_update() {
    for (int i = 0; i < kWorkFolderNameCount; ++i) {
      if (platform_.entry_kind(work_folder_name(i)) == EntryKind::directory && is_marked(work_folder_name(i))) {
        return work_folder_name(i);
      }
    }
    for (int i = 0; i < kWorkFolderNameCount; ++i) {
      const std::string folder = work_folder_name(i);
      if (platform_.entry_kind(folder) != EntryKind::missing) continue;
      if (Status made = platform_.create_directory(folder); !made) return made.error();
      if (Status marked = platform_.write_file(child(folder, kMarkerName), marker_text()); !marked) {
        (void)platform_.remove_tree(folder);
        return marked.error();
      }
      return folder;
    }
    return Error{"every name the installer may use for its folder " + work_folder_name(0) +
                 " is taken by something it did not make"};
  }

  // A numbered folder in a work folder for an unpack, or for what is to be removed: never trusted.
  Result<std::string> untrusted_name(const std::string& work_folder) {
    Result<std::vector<std::string>> names = platform_.list_directory(work_folder);
    if (!names) return names.error();
    std::uint64_t highest = 0;
    for (const std::string& name : *names) highest = std::max(highest, number_in(name).value_or(0));
    if (highest == UINT64_MAX) return Error{"no free name in " + quoted(work_folder)};
    return child(work_folder, std::to_string(highest + 1));
  }

  // The version a slot (or a numbered folder) holds.
  std::string version_in(const std::string& work_folder, const std::string& slot) const {
    return join_path(work_folder, {slot, identity::kReleaseFolder}, separator_);
  }

  // Moves Release into a new folder `container` (a slot, or a numbered folder): a rename moves the
  // whole version or nothing, and a link in Release's place is moved itself, not followed.
  Status move_release_to(const std::string& container) { return move_release_to(container, retry_); }
  Status move_release_to(const std::string& container, HeldRetry& retry) {
    if (Status made = platform_.create_directory(container); !made) return made;
    const std::string moved_release = join_path(container, identity::kReleaseFolder, separator_);
    Status moved = rename_retrying(release_, moved_release, retry);
    if (!moved) (void)platform_.remove_entry(container);
    return moved;
  }

  // Puts a version in as Release: one of this run's own steps.
  Status move_in(const std::string& version) { return rename_retrying(version, release_, retry_); }

  // A hold on a folder is a hold on something beneath it: that is where a holder is looked for.
  Status rename_retrying(const std::string& from, const std::string& to, HeldRetry& retry) {
    return retry.run("rename " + quoted(from) + " to " + quoted(to), from, [&] { return platform_.rename_entry(from, to); });
  }
  Status rename_retrying(const std::string& from, const std::string& to) { return rename_retrying(from, to, retry_); }

 private:
  std::string work_folder_name(int index) const { return join_path(folder_, work_folder_leaf_name(index), separator_); }

  bool is_marked(const std::string& folder) const {
    return platform_.entry_kind(join_path(folder, kMarkerName, separator_)) == EntryKind::file;
  }

  // What the recovery found and what it chose from it: the one thing that explains, after the
  // fact, why a version is or is not in Release.
  void log_choice(const Snapshot& snapshot, const Settlement& settlement) const {
    run_log::note("recovery: found Release " + quoted(release_) + " " + contents_text(snapshot.release));
    for (const std::string& folder : snapshot.unmarked) {
      run_log::note("recovery: found " + quoted(folder) + " without the marker: not ours, left alone");
    }
    for (std::size_t i = 0; i < snapshot.work_folders.size(); ++i) {
      std::string slots;
      for (const Slot& slot : snapshot.slots) {
        if (slot.work_folder != i) continue;
        slots += (slots.empty() ? "" : ", ") + slot.name + " (generation " + std::to_string(slot.generation) + ") " +
                 (slot.version == Contents::missing ? "empty" : contents_text(slot.version));
      }
      run_log::note("recovery: found work folder " + quoted(snapshot.work_folders[i]) + ": " +
                    (slots.empty() ? std::string("no slot") : slots));
    }
    std::string chosen;
    if (!settlement.may_go_in.empty()) {
      for (std::size_t i : settlement.may_go_in) {
        const Slot& slot = snapshot.slots[i];
        chosen += (chosen.empty() ? "" : ", else ") + slot.name + " of " + quoted(snapshot.work_folders[slot.work_folder]);
      }
      chosen += " goes in";
      if (settlement.release_set_aside) chosen += ", the incomplete Release set aside first";
    } else {
      chosen = snapshot.release == Contents::missing ? "nothing to put in" : "Release stays";
    }
    chosen += settlement.others_left_over ? "; every other version is left over" : "; no version is left over";
    run_log::note("recovery: chosen: " + chosen);
  }

  // Clears one work folder as far as it can be cleared now. A slot whose version is left over is
  // renamed to a numbered name first, so that a stop while removing it never leaves half a version
  // under a trusted name; a slot left empty goes. Then the numbered folders go, the marker last of
  // all and the folder with it. Anything else (a name we do not know) stays, and the folder with
  // it. Nothing here is retried or reported: what stays goes on a later run.
  void tidy(const Snapshot& snapshot, std::size_t work_folder, std::optional<std::size_t> moved_in,
            bool others_left_over) {
    const std::string& folder = snapshot.work_folders[work_folder];
    for (std::size_t i = 0; i < snapshot.slots.size(); ++i) {
      const Slot& slot = snapshot.slots[i];
      if (slot.work_folder != work_folder) continue;
      const std::string container = child(folder, slot.name);
      if (slot.version == Contents::missing || moved_in == i) {
        left_if_failed(container, platform_.remove_entry(container));
      } else if (others_left_over) {
        Result<std::string> numbered = untrusted_name(folder);
        left_if_failed(container, numbered ? platform_.rename_entry(container, *numbered) : Status(numbered.error()));
      }
    }
    Result<std::vector<std::string>> names = platform_.list_directory(folder);
    if (!names) {
      left_if_failed(folder, Status(names.error()));
      return;
    }
    bool emptied = true;
    for (const std::string& name : *names) {
      if (name == kMarkerName) continue;
      if (!is_number(name) || !left_if_failed(child(folder, name), platform_.remove_tree(child(folder, name)))) {
        emptied = false;
      }
    }
    if (emptied && left_if_failed(folder, platform_.remove_entry(child(folder, kMarkerName)))) {
      left_if_failed(folder, platform_.remove_entry(folder));
    }
  }

  // A leftover that could not go says so in the log, with the system's reason.
  static bool left_if_failed(const std::string& path, const Status& removed) {
    if (!removed) run_log::leftover(path, removed.error());
    return removed.ok();
  }

  Platform& platform_;
  char separator_;
  std::string folder_;
  std::string release_;
  HeldRetry& retry_;
};

// The one rollback of an update. Until the new version is in Release (disarm), leaving the scope
// undoes the update: the old version, once it has left Release, comes back (with what is left of
// this run's wait: it is this run's own move), and whatever the update made goes (settle, which
// tries the old version again and never puts this update's new version in). Should the old
// version not come back, it stays whole in its slot, and the next run puts it back.
class Rollback {
 public:
  Rollback(InstallFolder& folder, std::uint64_t generation) : folder_(folder), generation_(generation) {}
  Rollback(const Rollback&) = delete;
  Rollback& operator=(const Rollback&) = delete;
  ~Rollback() {
    if (disarmed_) return;
    run_log::Step step("roll back");
    Status back = old_version_ ? folder_.move_in(*old_version_) : Status();
    folder_.settle(generation_);
    step.end(back);
  }
  void old_version_left(const std::string& version) { old_version_ = version; }
  void disarm() { disarmed_ = true; }

 private:
  InstallFolder& folder_;
  std::uint64_t generation_;
  std::optional<std::string> old_version_;
  bool disarmed_ = false;
};

// What a step's log line says of its outcome: a Status or a Result as it is; anything else is the
// answer of a step that cannot fail.
Status outcome_of(const Status& outcome) { return outcome; }
template <typename T>
Status outcome_of(const Result<T>& outcome) {
  return outcome ? Status() : Status(outcome.error());
}
template <typename T>
Status outcome_of(const T&) {
  return Status();
}

// Runs one step of the install between its lines in the run's log (started; done or failed, and
// its time), and answers what the step answered.
template <typename Operation>
auto logged(const char* name, Operation operation) {
  run_log::Step step(name);
  auto outcome = operation();
  step.end(outcome_of(outcome));
  return outcome;
}

// Puts the payload in as Release, the old version leaving first: when something holds it,
// nothing has been unpacked. A failure anywhere undoes what was done (Rollback) and answers why.
Status replace_release(InstallFolder& folder, const std::string& work_folder, std::uint64_t generation,
                       const UnpackStep& unpack, char separator) {
  Rollback rollback(folder, generation);
  if (folder.has_release()) {
    const std::string old_slot = folder.child(work_folder, slot_name(false, generation));
    if (Status moved = logged("move the old version out", [&] { return folder.move_release_to(old_slot); }); !moved) {
      return Error{"无法清理旧版本: " + moved.error().text};
    }
    rollback.old_version_left(folder.version_in(work_folder, slot_name(false, generation)));
  }
  const Result<std::string> staging = folder.untrusted_name(work_folder);
  if (Status unpacked = logged("unpack", [&] { return staging ? unpack(*staging) : Status(staging.error()); }); !unpacked) {
    return Error{"解压安装文件失败: " + unpacked.error().text};
  }
  // The old version is back in Release when this answer arrives, so the answer names what the
  // payload lacked, not a path that exists.
  if (!logged("check", [&] { return folder.check_complete(*staging); })) {
    return Error{"安装包中未找到主程序: " + join_path(identity::kReleaseFolder, identity::kExecutable, separator)};
  }
  // The commit point. A scanner may still be reading the files just written.
  const std::string ready_slot = folder.child(work_folder, slot_name(true, generation));
  if (Status committed = logged("commit", [&] { return folder.rename_retrying(*staging, ready_slot); }); !committed) {
    return Error{"无法提交解压好的新版本: " + committed.error().text};
  }
  if (Status swapped = logged("swap", [&] { return folder.move_in(folder.version_in(work_folder, slot_name(true, generation))); });
      !swapped) {
    return Error{"无法换上新版本: " + swapped.error().text};
  }
  rollback.disarm();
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
  Result<std::unique_ptr<ExclusiveLock>> lock = platform.try_lock(identity::kInstallLockName);
  if (!lock) return Error{"无法获取安装锁: " + lock.error().text};
  if (!*lock) return Error{"另一个安装程序正在安装，请等它完成后再试"};

  const std::string install_folder = join_path(install_path, identity::kFolderName, platform.separator());
  if (Status created = platform.create_directories(install_folder); !created) {
    return Error{"无法创建安装目录: " + created.error().text};
  }
  // One budget for the waits on other processes' holds, for every move and replace below.
  HeldRetry retry(platform);
  // Only the application's own folder is replaced; uninstall.bat and anything else the user keeps
  // beside it stay.
  InstallFolder folder(platform, install_folder, retry);
  const std::string executable = folder.executable();

  const std::uint64_t newest = logged("settle", [&] { return folder.settle(); });
  // Only a planted name can hold the last generation there is: this update's slots then share it
  // rather than wrap round to names that would count as the oldest.
  const std::uint64_t generation = newest == UINT64_MAX ? newest : newest + 1;
  Result<std::string> work_folder = folder.work_folder_for_update();
  if (!work_folder) return Error{"无法创建临时文件夹: " + work_folder.error().text};
  run_log::note("install into " + quoted(install_folder) + ": update " + std::to_string(generation) + ", work folder " +
                quoted(*work_folder));

  if (Status replaced = replace_release(folder, *work_folder, generation, unpack, platform.separator()); !replaced) {
    return replaced.error();
  }
  // The new version is in place; what is left only takes room, and what cannot be removed now
  // (a file in the old version held open) goes on a later run.
  logged("tidy", [&] { return folder.settle(); });

  const Result<std::string> script =
      logged("uninstall script", [&] { return write_uninstall_script(platform, install_folder, retry); });
  if (!script) return Error{"写入卸载脚本失败: " + script.error().text};
  if (Status registered =
          logged("registry", [&] { return register_uninstall_entry(platform, install_folder, executable, *script); });
      !registered) {
    return registered.error();
  }
  if (Status linked = logged("Start-menu link", [&] { return create_start_menu_shortcut(platform, executable, retry); });
      !linked) {
    return linked.error();
  }
  return executable;
}

CommandResult perform_install(Platform& platform, std::string install_path, const UnpackProgress& progress) {
  return install_application(platform, install_path, [&](const std::string& destination) {
    return unpack_payload(platform, destination, progress);
  });
}

}  // namespace ventrel
