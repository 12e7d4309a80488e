/*
 * Closes owned descriptors, writes whole texts through them, and turns an open file into a lock
 * object that keeps its descriptor open.
 */
#include "platform/posix/descriptor.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/errors.h"

namespace ventrel {

namespace {

// The lock belongs to the open file: it goes when the descriptor is closed, however the holder
// ends.
class FlockLock : public ExclusiveLock {
 public:
  explicit FlockLock(Descriptor file) : file_(std::move(file)) {}

 private:
  Descriptor file_;
};

}  // namespace

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno_error();
    }
    // No progress and no errno to read: looping on could spin forever, so this ends as EIO.
    if (written == 0) return errno_error(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::unique_ptr<ExclusiveLock> take_flock(Descriptor file) {
  int locked;
  do {
    locked = ::flock(file.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = errno;
    // Move assignment swaps, so the temporary closes the descriptor in this statement; close may
    // change errno, hence the save before and the restore after.
    file = Descriptor();
    errno = error;
    return nullptr;
  }
  return std::make_unique<FlockLock>(std::move(file));
}

}  // namespace ventrel
