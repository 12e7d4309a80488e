// The run log's needs on the stand-in.

#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/descriptor.h"

namespace ventrel {

namespace {

class PosixLogFile : public LogFile {
 public:
  PosixLogFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~PosixLogFile() override { ::close(fd_); }

  const std::string& path() const override { return path_; }

  bool append(std::string_view bytes) override {
    return ::lseek(fd_, 0, SEEK_END) >= 0 && write_all(fd_, bytes).ok();
  }

  bool rewrite(std::uint64_t offset, std::string_view bytes) override {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0 || !write_all(fd_, bytes)) return false;
    return ::ftruncate(fd_, static_cast<off_t>(offset + bytes.size())) == 0;
  }

 private:
  std::string path_;
  int fd_;
};

}  // namespace

std::unique_ptr<ExclusiveLock> lock_log_folder(const std::string& folder) {
  Descriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return opened.valid() ? take_flock(std::move(opened)) : nullptr;
}

std::string temp_folder() {
  const char* folder = std::getenv("TMPDIR");
  std::string path = folder && *folder ? folder : "/tmp";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::uint64_t current_thread_id() { return static_cast<std::uint64_t>(::gettid()); }

std::string system_description() {
  struct utsname name {};
  std::string line = ::uname(&name) == 0
                         ? std::string(name.sysname) + " " + name.release + " " + name.version + " " + name.machine
                         : std::string("unknown system");
  // The locale the user's programs speak in, the stand-in's nearest to Windows' UI language.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return line + ", locale " + value;
  }
  return line + ", locale C";
}

// O_EXCL with O_CREAT refuses any entry at the name, a symbolic link even when dangling, without
// following it; O_NOFOLLOW says the same again for readers.
std::unique_ptr<LogFile> create_log_file(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixLogFile>(path, fd);
}

}  // namespace ventrel
