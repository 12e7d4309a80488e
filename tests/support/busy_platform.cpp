/*
 * Checks renames and removals against a list of simulated holds before passing them to
 * StoppingPlatform. A refused call goes through refusal(), which counts it and ends the hold once
 * its refusals are used up; end() then carries out a removal that was postponed. A successful
 * creation can add a hold, and a successful rename rewrites the paths of the holds it moved. The
 * list is guarded by mutex_, which the helpers that touch it expect their caller to hold.
 */
#include "tests/support/busy_platform.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace ventrel::testing {

namespace {

#ifdef _WIN32
const std::uint32_t kDenied = ERROR_ACCESS_DENIED;
const std::uint32_t kNotEmpty = ERROR_DIR_NOT_EMPTY;
#else
const std::uint32_t kDenied = EACCES;
const std::uint32_t kNotEmpty = ENOTEMPTY;
#endif

// Going through u8string makes std::filesystem read the bytes as UTF-8; on Windows a plain narrow
// string would be read in the native code page.
std::filesystem::path fs_path(const std::string& text) { return std::u8string(text.begin(), text.end()); }

}  // namespace

void BusyPlatform::hold(const std::string& path, int refusals, Sharing sharing, bool blocks_folder_renames) {
  std::lock_guard<std::mutex> lock(mutex_);
  holds_.push_back(Hold{path, refusals, sharing, blocks_folder_renames});
}

void BusyPlatform::hold_when_created(const std::string& name, int refusals) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_create_.emplace_back(name, refusals);
}

void BusyPlatform::release_all() {
  std::lock_guard<std::mutex> lock(mutex_);
  while (!holds_.empty()) end(holds_.size() - 1);
  on_create_.clear();
}

// Strictly below: the character after the prefix must be a separator, so C:/app2/x is not within
// C:/app, as index 6 holds '2'.
bool BusyPlatform::within(const std::string& path, const std::string& folder) const {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (path[folder.size()] == '/' || path[folder.size()] == separator());
}

void BusyPlatform::end(std::size_t index) {
  // Copied because erase destroys the element. The qualified call below avoids the override, which
  // would lock mutex_ again.
  Hold hold = holds_[index];
  holds_.erase(holds_.begin() + static_cast<std::ptrdiff_t>(index));
  if (hold.pending_delete) (void)NativePlatform::remove_entry(hold.path);
}

BusyPlatform::Hold* BusyPlatform::refusing_hold(const std::string& path, bool below) {
  for (Hold& hold : holds_) {
    if (hold.refusals == 0 || entry_kind(hold.path) == EntryKind::missing) continue;
    if (hold.path == path || (below && hold.blocks_folder_renames && within(hold.path, path))) return &hold;
  }
  return nullptr;
}

Error BusyPlatform::refusal(Hold& hold) {
  ++refused_;
  // kForever is negative and is not counted down. With 2 refusals, the first call leaves 1 and the
  // second leaves 0 and ends the hold, yet both are refused. After end() the reference must not be
  // used.
  if (hold.refusals > 0 && --hold.refusals == 0) {
    for (std::size_t i = 0; i < holds_.size(); ++i) {
      if (&holds_[i] == &hold) {
        end(i);
        break;
      }
    }
  }
  return Error{system_error_text(kDenied), true};
}

Result<std::unique_ptr<OutputFile>> BusyPlatform::create_file_in(Directory& parent, const std::string& name) {
  Result<std::unique_ptr<OutputFile>> file = StoppingPlatform::create_file_in(parent, name);
  if (file) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [held_name, refusals] : on_create_) {
      if (held_name == name) holds_.push_back(Hold{parent.path() + separator() + name, refusals, Sharing::exclusive});
    }
  }
  return file;
}

Status BusyPlatform::rename_entry(const std::string& from, const std::string& to) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Hold* hold = refusing_hold(from, true)) return refusal(*hold);
    if (Hold* hold = refusing_hold(to, false)) return refusal(*hold);
  }
  Status renamed = StoppingPlatform::rename_entry(from, to);
  if (renamed) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Hold& hold : holds_) {
      // Renaming a/old to a/new turns a/old/x.dll into a/new plus /x.dll; for the renamed entry
      // itself the remainder is empty.
      if (hold.path == from || within(hold.path, from)) hold.path = to + hold.path.substr(from.size());
    }
  }
  return renamed;
}

Status BusyPlatform::remove_entry(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Hold& hold : holds_) {
      if (hold.path != path || hold.refusals == 0 || entry_kind(path) == EntryKind::missing) continue;
      if (hold.sharing == Sharing::exclusive) return refusal(hold);
      // Success is reported without using up a refusal, so the file stays until the hold ends some
      // other way.
      hold.pending_delete = true;
      return {};
    }
    for (const Hold& hold : holds_) {
      if (within(hold.path, path) && entry_kind(hold.path) != EntryKind::missing) return Error{system_error_text(kNotEmpty)};
    }
  }
  return StoppingPlatform::remove_entry(path);
}

// Without a hold below it, the real removal. With one, entry by entry as Windows would go: what
// is not held goes, and the first refusal is reported once the rest is done.
Status BusyPlatform::remove_tree(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bool held_below = false;
    for (const Hold& hold : holds_) held_below = held_below || hold.path == path || within(hold.path, path);
    if (!held_below) return StoppingPlatform::remove_tree(path);
  }
  std::vector<std::string> entries;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(fs_path(path), error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::u8string text = it->path().u8string();
    entries.emplace_back(text.begin(), text.end());
  }
  // The iterator lists only what lies below the root. A folder's path is shorter than those of its
  // entries, so the root sorts last.
  entries.push_back(path);
  // Deepest first: a folder's entries before the folder.
  std::sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  Status first_failure;
  for (const std::string& entry : entries) {
    // Locks mutex_ itself, so the lock above had to be released first.
    Status removed = remove_entry(entry);
    if (!removed && first_failure) first_failure = removed;
  }
  return first_failure;
}

}  // namespace ventrel::testing
