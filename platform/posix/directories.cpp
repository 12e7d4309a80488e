// Folders held open as descriptors (Directory), and what is made inside them by name: relative to
// the folder's descriptor, never through a link, so that nothing renamed or planted above the
// folder after it was opened changes where a file lands.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix/errors.h"
#include "platform/posix/opening.h"
#include "platform/posix/output_file.h"
#include "platform/system_platform.h"

namespace ventrel {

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
    if (fd >= 0) return make_output_file(fd);
    int error = errno;
    if (error == EINTR) continue;
    if (error != EEXIST || attempt == 3) return errno_error(error);
    if (kind_at(folder, name.c_str()) == S_IFDIR) return errno_error(EISDIR);
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return errno_error();
  }
}

}  // namespace ventrel
