#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/first_error.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/errors.h"
#include "platform/system_platform.h"

namespace ventrel {

namespace {

class PosixOutputFile : public OutputFile {
 public:
  explicit PosixOutputFile(int fd) : fd_(fd) {}
  ~PosixOutputFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  Status write(std::string_view bytes) override { return write_all(fd_, bytes); }
  Status set_modified_time(std::int64_t unix_seconds) override {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(unix_seconds);
    times[1].tv_nsec = 0;
    if (::futimens(fd_, times) != 0) return errno_error();
    return {};
  }
  Status flush() override {
    if (::fsync(fd_) != 0) return errno_error();
    return {};
  }
  Status close() override {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return errno_error();
    return {};
  }

 private:
  int fd_;
};

int open_for_writing(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Result<FileAttributes> SystemPlatform::attributes(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno_error();
  return FileAttributes{S_ISDIR(info.st_mode), static_cast<std::uint64_t>(info.st_size)};
}

EntryKind SystemPlatform::entry_kind(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return EntryKind::missing;
  if (S_ISLNK(info.st_mode)) return EntryKind::link;
  if (S_ISDIR(info.st_mode)) return EntryKind::directory;
  if (S_ISREG(info.st_mode)) return EntryKind::file;
  return EntryKind::other;
}

Result<std::string> SystemPlatform::read_file(const std::string& path) {
  // Only a regular file is read: opening a FIFO would wait for a writer, and a device (/dev/zero)
  // never ends. The type is checked before opening, so nothing else is even opened, and again on
  // the open file, in case the name was swapped in between; O_NONBLOCK keeps that open from waiting.
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) return errno_error();
  if (!S_ISREG(named.st_mode)) return errno_error(S_ISDIR(named.st_mode) ? EISDIR : EINVAL);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno_error();
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_ino != named.st_ino || info.st_dev != named.st_dev) {
    ::close(fd);
    return errno_error(EINVAL);
  }
  std::string bytes;
  // Sized once up front: growing a large string step by step copies it several times over.
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error error = errno_error();
      ::close(fd);
      return error;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

Status SystemPlatform::write_file(const std::string& path, std::string_view bytes) {
  int fd = open_for_writing(path);
  if (fd < 0) return errno_error();
  Status written = write_all(fd, bytes);
  if (!written) {
    ::close(fd);
    return written;
  }
  if (::close(fd) != 0) return errno_error();
  return {};
}

Result<std::unique_ptr<OutputFile>> SystemPlatform::create_file(const std::string& path) {
  int fd = open_for_writing(path);
  if (fd < 0) return errno_error();
  return std::unique_ptr<OutputFile>(std::make_unique<PosixOutputFile>(fd));
}

Status SystemPlatform::create_directory(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return {};
  int error = errno;
  struct stat info {};
  if (error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return errno_error(error);
}

Status SystemPlatform::create_directories(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  // Create each missing ancestor in turn, from the top down.
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    if (path[pos - 1] == '/') continue;
    Status made = create_directory(path.substr(0, pos));
    if (!made) return made;
  }
  return {};
}

namespace {

class PosixDirectory final : public Directory {
 public:
  PosixDirectory(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixDirectory() override { ::close(fd_); }
  const std::string& path() const override { return path_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string path_;
};

int open_folder_at(int parent, const char* name) {
  int fd;
  do {
    fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// What stands at `name` in `parent`, not following a link.
mode_t kind_at(int parent, const char* name) {
  struct stat info {};
  if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return info.st_mode & S_IFMT;
}

Error link_refused() { return Error{"it is a link, which is never followed here"}; }

// Opens the folder `name` in `parent` without following a link, saying so when one stands there.
Result<int> open_folder_checked(int parent, const char* name) {
  int fd = open_folder_at(parent, name);
  if (fd >= 0) return fd;
  int error = errno;
  if ((error == ELOOP || error == ENOTDIR) && kind_at(parent, name) == S_IFLNK) return link_refused();
  return errno_error(error);
}

// One name, as the handle-relative calls take it: "." and ".." would leave the folder.
Status check_name(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return Error{"\"" + name + "\" is not a single name"};
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<Directory>> SystemPlatform::open_directory(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno_error();
  return std::unique_ptr<Directory>(std::make_unique<PosixDirectory>(fd, path));
}

Result<std::unique_ptr<Directory>> SystemPlatform::open_or_create_directory(Directory& parent, const std::string& name) {
  if (Status checked = check_name(name); !checked) return checked.error();
  auto& folder = static_cast<PosixDirectory&>(parent);
  // mkdirat never follows a link of that name: it finds the name taken, and the open says what
  // stands there.
  if (::mkdirat(folder.fd(), name.c_str(), 0755) != 0 && errno != EEXIST) return errno_error();
  Result<int> fd = open_folder_checked(folder.fd(), name.c_str());
  if (!fd) return fd.error();
  std::string path = folder.path();
  if (path.empty() || path.back() != '/') path += '/';
  return std::unique_ptr<Directory>(std::make_unique<PosixDirectory>(*fd, path + name));
}

Result<std::unique_ptr<OutputFile>> SystemPlatform::create_file_in(Directory& parent, const std::string& name) {
  if (Status checked = check_name(name); !checked) return checked.error();
  int folder = static_cast<PosixDirectory&>(parent).fd();
  // Made anew every time: opening what is there would follow a link, or write through a hard
  // link into a file outside. A name taken is freed first; should another process take it again
  // in between, a few attempts, then the system's "exists".
  for (int attempt = 0;; ++attempt) {
    int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return std::unique_ptr<OutputFile>(std::make_unique<PosixOutputFile>(fd));
    int error = errno;
    if (error == EINTR) continue;
    if (error != EEXIST || attempt == 3) return errno_error(error);
    if (kind_at(folder, name.c_str()) == S_IFDIR) return errno_error(EISDIR);
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return errno_error();
  }
}

namespace {

// Every name in the folder but "." and "..", read once from its beginning.
Result<std::vector<std::string>> list_folder(int folder) {
  int copy = ::dup(folder);
  if (copy < 0) return errno_error();
  DIR* listing = ::fdopendir(copy);
  if (!listing) {
    Error error = errno_error();
    ::close(copy);
    return error;
  }
  // The copy shares the folder's reading position with the original: start from the beginning.
  ::rewinddir(listing);
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
  }
  int error = errno;
  ::closedir(listing);
  if (error != 0) return errno_error(error);
  return names;
}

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

Result<std::string> SystemPlatform::final_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return errno_error();
  std::string text(resolved);
  std::free(resolved);
  return text;
}

}  // namespace ventrel
