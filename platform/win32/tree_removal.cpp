#include "platform/win32/tree_removal.h"

#include <optional>
#include <utility>

#include "platform/first_error.h"
#include "platform/system_platform.h"
#include "platform/win32/checked_open.h"
#include "platform/win32/delete_rename.h"
#include "platform/win32/entry_paths.h"
#include "platform/win32/handle.h"
#include "platform/win32/links.h"
#include "platform/win32/opening.h"
#include "platform/win32/resolved_paths.h"
#include "platform/win32/system_function.h"

namespace ventrel {

namespace win32 {

namespace {

// Removes a folder and what it holds, with the folders on the way kept as a list rather than as
// calls, so no depth overflows the stack. Each folder is listed once from its handle; each entry
// is opened relative to its folder, never through a link, and deleted by its handle; a folder
// within is entered and deleted once emptied. An entry that cannot go (another process holds it)
// is passed over: everything else goes, and its error is answered at the end. One that has gone
// since its folder was listed is passed over without an error, as it would not have been listed
// a moment later.
class TreeRemoval {
 public:
  explicit TreeRemoval(const FolderLister& list) : list_(list) {}

  Status run(Handle top, DWORD attributes, std::optional<Error> undeletable) {
    levels_.emplace_back(std::move(top), attributes, !undeletable);
    if (undeletable) errors_.note(std::move(*undeletable));
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (!level.listed) {
        level.listed = true;
        Result<std::vector<ListedEntry>> listing = list_(level.folder.get());
        if (!listing) {
          errors_.note(listing.error());
          levels_.pop_back();
          continue;
        }
        level.entries = std::move(*listing);
      }
      if (level.next < level.entries.size()) {
        remove_or_enter(level.entries[level.next++]);  // may add a level: `level` is not used after it
        continue;
      }
      if (level.deletable) {
        if (DWORD error = delete_by_handle(level.folder.get(), level.attributes, posix_refused_)) {
          // A folder that stays because an entry in it stayed says nothing more than that entry's
          // error.
          if (error != ERROR_DIR_NOT_EMPTY || !errors_.any()) {
            errors_.note(win32_error(error, FileOperation::remove, TargetKind::emptied_folder));
          }
        }
      }
      levels_.pop_back();  // closing the handle completes the folder's delete
    }
    return errors_.status();
  }

 private:
  struct Level {
    Level(Handle opened, DWORD its_attributes, bool can_delete)
        : folder(std::move(opened)), attributes(its_attributes), deletable(can_delete), resolved(folder.get()) {}

    Handle folder;
    DWORD attributes;
    // False where another process has the folder open without delete sharing (its working
    // folder, say): it is emptied, and stays.
    bool deletable;
    bool listed = false;
    std::vector<ListedEntry> entries;
    std::size_t next = 0;
    ResolvedFolder resolved;
  };

  // Opens `name` in `folder` to delete it, and to list it too when `listable`. A folder that
  // another process has open without delete sharing (its working folder, say) is opened for
  // listing alone, with `deletable` false: it is emptied, and stays. Nothing, and no error, where
  // the entry has gone.
  std::optional<Handle> open_in(HANDLE folder, const std::wstring& name, bool listable, bool& deletable) {
    HANDLE opened;
    NTSTATUS status = open_relative(folder, name, listable ? kFolderAccess | kRemoveAccess : kRemoveAccess, kFileOpen,
                                    listable ? kFileDirectoryFile : 0, opened);
    deletable = true;
    if (status == kSharingViolation && listable) {
      errors_.note(nt_error(status));
      deletable = false;
      status = open_relative(folder, name, kFolderAccess, kFileOpen, kFileDirectoryFile, opened);
    }
    if (status == kObjectNameNotFound || status == kObjectPathNotFound) return std::nullopt;
    if (status < 0) {
      errors_.note(nt_error(status));
      return std::nullopt;
    }
    return Handle(opened);
  }

  // Deletes an entry of the deepest folder, or enters it when it is a folder.
  void remove_or_enter(const ListedEntry& entry) {
    Level& level = levels_.back();
    // A folder that is a reparse point as well is most often a link or junction: it is opened as
    // itself to be deleted as itself, and to be listed only once its tag shows it is none.
    bool directory = entry.attributes & FILE_ATTRIBUTE_DIRECTORY;
    bool listable = directory && !(entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    bool deletable;
    std::optional<Handle> handle = open_in(level.folder.get(), entry.name, listable, deletable);
    if (!handle) return;
    DWORD attributes = entry.attributes;
    // On Windows an entry opened as itself is deleted as itself, a link never through to what it
    // points to: only a folder, which may be entered, has its tag read. Under Wine every entry is
    // looked at, as deleting what it opened through a link would delete the link's target.
    if (directory || running_on_wine()) {
      Result<Classified> classified = classify_in_folder(handle->get(), level.resolved, entry.name);
      if (!classified) return errors_.note(classified.error());
      attributes = classified->attributes;
      if (classified->what == Opened::through_link) return errors_.note(followed_link_removal_error());
      if (classified->what == Opened::entry && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // A reparse point that is no link (deduplicated, a cloud placeholder) is a folder to empty.
        if (!listable && !(handle = open_in(level.folder.get(), entry.name, true, deletable))) return;
        levels_.emplace_back(std::move(*handle), attributes, deletable);
        return;
      }
    }
    if (!deletable) return;
    if (DWORD error = delete_by_handle(handle->get(), attributes, posix_refused_)) {
      errors_.note(win32_error(error, FileOperation::remove, target_kind(attributes)));
    }
  }

  const FolderLister& list_;
  std::vector<Level> levels_;
  FirstError errors_;
  bool posix_refused_ = false;
};

}  // namespace

Status remove_tree(const std::wstring& path, const FolderLister& list) {
  constexpr DWORD kTreeAccess = kRemoveAccess | kFolderAccess;
  Handle file(open_entry(path, kTreeAccess));
  std::optional<Error> undeletable;
  if (!file.valid() && GetLastError() == ERROR_SHARING_VIOLATION) {
    // Another process has the folder open without delete sharing: what it holds can still go.
    undeletable = last_error();
    file = Handle(open_entry(path, kFolderAccess));
  }
  if (!file.valid()) return undeletable ? *undeletable : last_error();
  Result<OpenedEntry> opened = checked_entry(std::move(file), path, followed_link_removal_error);
  if (!opened) return opened.error();
  if (opened->what == Opened::link || !(opened->attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (undeletable) return *undeletable;
    return delete_entry(opened->handle.get(), opened->attributes);
  }
  return TreeRemoval(list).run(std::move(opened->handle), opened->attributes, std::move(undeletable));
}

}  // namespace win32

Status SystemPlatform::remove_tree(const std::string& path) {
  return win32::remove_tree(win32::entry_path(path), win32::list_folder);
}

Status SystemPlatform::remove_entry(const std::string& path) {
  Result<win32::OpenedEntry> opened =
      win32::open_checked_entry(win32::entry_path(path), win32::kRemoveAccess, win32::followed_link_removal_error);
  if (!opened) return opened.error();
  return win32::delete_entry(opened->handle.get(), opened->attributes);
}

}  // namespace ventrel
