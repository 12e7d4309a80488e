/*
 * Opens a folder by name under an open descriptor, refusing a link there, and tells what kind of
 * entry a name is. The second lookup after a failed open only chooses the error's wording.
 */
#include "platform/posix/opening.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/posix/errors.h"

namespace ventrel {

namespace {

int open_folder_at(int parent, const char* name) {
  int fd;
  do {
    fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Error link_refused() { return Error{"it is a link, which is never followed here"}; }

}  // namespace

mode_t kind_at(int parent, const char* name) {
  struct stat info {};
  if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return info.st_mode & S_IFMT;
}

Result<int> open_folder_checked(int parent, const char* name) {
  int fd = open_folder_at(parent, name);
  if (fd >= 0) return fd;
  int error = errno;
  // ENOTDIR also comes back for a plain file, so the entry itself decides.
  if ((error == ELOOP || error == ENOTDIR) && kind_at(parent, name) == S_IFLNK) return link_refused();
  return errno_error(error);
}

}  // namespace ventrel
