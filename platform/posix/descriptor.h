#pragma once

// What the stand-in's files, locks and run log share about an open file descriptor: owning it,
// writing all of a text through it, and locking it.

#include <memory>
#include <string_view>
#include <utility>

#include "platform/platform.h"

namespace ventrel {

// An open file descriptor, closed on destruction.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor();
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

// Writes all of `bytes` to `fd`, past short writes and interrupted calls.
Status write_all(int fd, std::string_view bytes);

// An exclusive flock(2) on `file`, taken without waiting: a lock that is let go of when it goes,
// with the descriptor. Null when it cannot be taken, with errno saying why (EWOULDBLOCK: another
// open file has it).
std::unique_ptr<ExclusiveLock> take_flock(Descriptor file);

}  // namespace ventrel
