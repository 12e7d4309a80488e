// The stand-in for a per-user named mutex: a lock file under <LocalAppData>/ventrel/locks, locked
// with flock(2). The lock belongs to the open file, so it is gone as soon as its holder closes the
// file or ends, however it ends; the file itself stays and is reused.
//
// The folders and the file are opened one by one relative to their parent and never through a
// link: a link planted in the place of either folder or of the file would have the lock file made
// wherever it points. Such a link is refused, as nothing about it is ours to remove.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix/errors.h"
#include "platform/system_platform.h"

namespace ventrel {

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

int open_at(int folder, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(folder, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The folder `name` inside `parent`, made if missing; a link in its place fails (ELOOP/ENOTDIR).
Result<Descriptor> enter_folder(int parent, const char* name) {
  if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return errno_error();
  Descriptor folder(open_at(parent, name, O_RDONLY | O_DIRECTORY));
  if (!folder.valid()) return errno_error();
  return folder;
}

class FileLock : public ExclusiveLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  ~FileLock() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

Result<std::unique_ptr<ExclusiveLock>> SystemPlatform::try_lock(const std::string& name) {
  Result<std::string> local = known_folder(KnownFolder::local_app_data);
  if (!local) return local.error();
  Descriptor folder(::open(local->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return errno_error();
  for (const char* step : {"ventrel", "locks"}) {
    Result<Descriptor> inner = enter_folder(folder.get(), step);
    if (!inner) return inner.error();
    folder = std::move(*inner);
  }
  Descriptor file(open_at(folder.get(), (name + ".lock").c_str(), O_RDWR | O_CREAT | O_NONBLOCK, 0600));
  if (!file.valid()) return errno_error();
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return errno_error();
  if (!S_ISREG(info.st_mode)) return errno_error(EINVAL);
  int locked;
  do {
    locked = ::flock(file.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    if (errno == EWOULDBLOCK) return std::unique_ptr<ExclusiveLock>();
    return errno_error();
  }
  return std::unique_ptr<ExclusiveLock>(std::make_unique<FileLock>(file.release()));
}

}  // namespace ventrel
