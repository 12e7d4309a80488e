// Removing a folder and everything in it (remove_tree), and one entry (remove_entry). The walk
// keeps its folders as a list of descriptors rather than as calls or paths, so that no depth
// overflows the stack or the system's path limit, and a link met on the way is removed itself,
// never followed out of the tree.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/first_error.h"
#include "platform/posix/errors.h"
#include "platform/posix/listing.h"
#include "platform/posix/opening.h"
#include "platform/system_platform.h"

namespace ventrel {

namespace {

// The folders from the top of a removal down to the one being emptied, each with its listing and
// how far through it the removal is. Each is opened relative to the one above it, so no path ever
// grows past the system's limit however deep the tree is. Only the deepest few stay open (a tree
// can be deeper than a process may hold files open); one closed is opened again from the nearest
// open folder above it, by name, not following links.
class FolderStack {
 public:
  static constexpr std::size_t kOpenAtMost = 64;

  struct Level {
    std::string name;
    int fd;
    bool listed = false;
    std::vector<std::string> entries;
    std::size_t next = 0;
  };

  ~FolderStack() {
    for (Level& level : levels_) {
      if (level.fd >= 0) ::close(level.fd);
    }
  }
  bool empty() const { return levels_.empty(); }
  std::size_t size() const { return levels_.size(); }
  Level& deepest() { return levels_.back(); }

  void push(std::string name, int fd) {
    levels_.push_back({std::move(name), fd});
    if (levels_.size() > kOpenAtMost + 1) {
      Level& old = levels_[levels_.size() - kOpenAtMost - 1];
      // The top stays open: the way back down starts there.
      if (levels_.size() - kOpenAtMost - 1 != 0 && old.fd >= 0) {
        ::close(old.fd);
        old.fd = -1;
      }
    }
  }
  void pop() {
    if (levels_.back().fd >= 0) ::close(levels_.back().fd);
    levels_.pop_back();
  }
  // The open folder at `level`, opened again if it was closed.
  Result<int> fd(std::size_t level) {
    if (levels_[level].fd >= 0) return levels_[level].fd;
    std::size_t open = level;
    while (levels_[open].fd < 0) --open;
    for (std::size_t i = open + 1; i <= level; ++i) {
      Result<int> fd = open_folder_checked(levels_[i - 1].fd, levels_[i].name.c_str());
      if (!fd) return fd;
      levels_[i].fd = *fd;
      if (i > kOpenAtMost && levels_[i - kOpenAtMost].fd >= 0) {
        ::close(levels_[i - kOpenAtMost].fd);
        levels_[i - kOpenAtMost].fd = -1;
      }
    }
    return levels_[level].fd;
  }

 private:
  std::vector<Level> levels_;
};

// A folder that stays because an entry in it stayed says nothing more than that entry's error.
void note_folder_error(FirstError& errors) {
  int error = errno;
  if (error == ENOTEMPTY && errors.any()) return;
  errors.note(errno_error(error));
}

}  // namespace

// Empties the deepest folder entry by entry, as listed once: a folder within is entered, anything
// else (a link included) is unlinked; an emptied folder is removed from the one above it. What
// cannot be removed (held, immutable) is passed over, and the first such error answered at the end.
Status SystemPlatform::remove_tree(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno_error();
  // A link is removed itself, whatever it points to.
  if (!S_ISDIR(info.st_mode)) return remove_entry(path);
  int top;
  do {
    top = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (top < 0 && errno == EINTR);
  if (top < 0) return errno_error();
  FolderStack stack;
  stack.push(path, top);
  FirstError errors;
  while (!stack.empty()) {
    Result<int> folder = stack.fd(stack.size() - 1);
    FolderStack::Level& level = stack.deepest();
    if (folder && !level.listed) {
      level.listed = true;
      Result<std::vector<std::string>> names = list_folder(*folder);
      if (names) level.entries = std::move(*names);
      else errors.note(names.error());
    }
    if (!folder || level.next == level.entries.size()) {
      if (!folder) errors.note(folder.error());
      std::string emptied = level.name;
      stack.pop();
      if (stack.empty()) break;
      Result<int> parent = stack.fd(stack.size() - 1);
      if (!parent) errors.note(parent.error());
      else if (::unlinkat(*parent, emptied.c_str(), AT_REMOVEDIR) != 0) note_folder_error(errors);
      continue;
    }
    const std::string name = level.entries[level.next++];
    if (::unlinkat(*folder, name.c_str(), 0) == 0) continue;
    int error = errno;
    if (error == ENOENT) continue;  // gone meanwhile
    if ((error != EISDIR && error != EPERM) || kind_at(*folder, name.c_str()) != S_IFDIR) {
      errors.note(errno_error(error));
      continue;
    }
    Result<int> inner = open_folder_checked(*folder, name.c_str());
    if (!inner) errors.note(inner.error());
    else stack.push(name, *inner);
  }
  if (::rmdir(path.c_str()) != 0) note_folder_error(errors);
  return errors.status();
}

Status SystemPlatform::remove_entry(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  if (errno == EISDIR && ::rmdir(path.c_str()) == 0) return {};
  return errno_error();
}

}  // namespace ventrel
