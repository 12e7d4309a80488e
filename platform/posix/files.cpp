// Files and folders named by their paths: what an entry is, reading and writing whole files, and
// making folders. Here a path is looked up anew at each call, as its callers expect; what must not
// be redirected by a link on the way is made relative to a folder held open (directories.cpp).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/descriptor.h"
#include "platform/posix/errors.h"
#include "platform/posix/output_file.h"
#include "platform/system_platform.h"

namespace ventrel {

namespace {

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
  return make_output_file(fd);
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

}  // namespace ventrel
