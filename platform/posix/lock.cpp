// The stand-in for a per-user named mutex: a lock file under <LocalAppData>/ventrel/locks, locked
// with flock(2). The lock belongs to the open file, so it is gone as soon as its holder closes the
// file or ends, however it ends; the file itself stays and is reused.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/errors.h"
#include "platform/system_platform.h"

namespace ventrel {

namespace {

class FileLock : public HeldLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  ~FileLock() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

Result<std::unique_ptr<HeldLock>> SystemPlatform::try_lock(const std::string& name) {
  Result<std::string> local = known_folder(KnownFolder::local_app_data);
  if (!local) return local.error();
  std::string folder = *local + "/ventrel/locks";
  if (Status made = create_directories(folder); !made) return made.error();
  std::string path = folder + "/" + name + ".lock";
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno_error();
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return std::unique_ptr<HeldLock>();
    return errno_error(error);
  }
  return std::unique_ptr<HeldLock>(std::make_unique<FileLock>(fd));
}

}  // namespace ventrel
