// The stand-in for a per-user named mutex: a lock file under <LocalAppData>/ventrel/locks, locked
// with flock(2). The lock belongs to the open file, so it is gone as soon as its holder closes the
// file or ends, however it ends; the file itself stays and is reused.
//
// The folders and the file are opened one by one relative to their parent and never through a
// link: a link planted in the place of either folder or of the file would have the lock file made
// wherever it points. Such a link is refused, as nothing about it is ours to remove.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix/descriptor.h"
#include "platform/posix/errors.h"
#include "platform/system_platform.h"

namespace ventrel {

namespace {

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
  if (std::unique_ptr<ExclusiveLock> lock = take_flock(std::move(file))) return lock;
  if (errno == EWOULDBLOCK) return std::unique_ptr<ExclusiveLock>();
  return errno_error();
}

}  // namespace ventrel
