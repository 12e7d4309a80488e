/*
 * Writes a file through a descriptor it owns and turns each failed call into an error Status. The
 * destructor closes a file that close() was not called on, but drops the result, so only close()
 * reports a late failure.
 */
#include "platform/posix/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/descriptor.h"
#include "platform/posix/errors.h"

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
    // Leaves the access time untouched.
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
    // Given up before the call, even if that fails: the number may be reused, and the destructor
    // must not close it again.
    fd_ = -1;
    if (::close(fd) != 0) return errno_error();
    return {};
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<OutputFile> make_output_file(int fd) { return std::make_unique<PosixOutputFile>(fd); }

}  // namespace ventrel
