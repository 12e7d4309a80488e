/*
 * Implements the runtime services with pthreads, getrandom and mmap. A thread's body is passed by
 * address, which holds because the caller waits in pthread_join until it has ended. A MappedFile
 * owns its view from a successful open to its destructor; the descriptor is closed before open
 * returns, since a mapping outlives it.
 */
#include "platform/runtime.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/platform.h"

namespace ventrel {

namespace {

void* run_body(void* body) {
  (*static_cast<const std::function<void()>*>(body))();
  return nullptr;
}

Error cannot_read(const std::string& path, int code) {
  return Error{"cannot read " + path + ": " + system_error_text(static_cast<std::uint32_t>(code))};
}

}  // namespace

std::uint32_t run_on_own_thread(std::size_t stack_size, const char* name, const std::function<void()>& body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread;
  // pthread calls return their error code rather than set errno. A refused stack size skips the
  // creation.
  if (error == 0) error = pthread_create(&thread, &attributes, run_body, const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attributes);
  if (error != 0) return static_cast<std::uint32_t>(error);
  pthread_setname_np(thread, name);
  pthread_join(thread, nullptr);
  return 0;
}

bool fill_random(unsigned char* bytes, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    // getrandom may give fewer bytes than asked for, so each turn asks for the rest.
    ssize_t got = getrandom(bytes + filled, size - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

void release_file_pages(std::string_view bytes) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
  std::uintptr_t end = begin + bytes.size();
  // Start rounded up, end down: with 4096-byte pages, 5000 to 13000 becomes 8192 to 12288, one
  // page.
  begin = (begin + page - 1) & ~(page - 1);
  end &= ~(page - 1);
  if (begin >= end) return;
  // A private file mapping drops the pages and reads them from the file if they are touched
  // again; never written, they read back as they were. A failure only leaves them resident.
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

MappedFile::~MappedFile() {
  if (view_) ::munmap(view_, size_);
}

Status MappedFile::open(const std::string& path) {
  int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return cannot_read(path, errno);
  struct stat info {};
  if (::fstat(file, &info) != 0) {
    // Built before close, which may change errno.
    Error failed = cannot_read(path, errno);
    ::close(file);
    return failed;
  }
  size_ = static_cast<std::size_t>(info.st_size);
  Status outcome;
  // mmap refuses a length of zero, so an empty file leaves view_ null.
  if (size_ > 0) {
    void* view = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file, 0);
    if (view == MAP_FAILED) {
      outcome = cannot_read(path, errno);
    } else {
      // Set only on success: MAP_FAILED is not null, and the destructor would try to unmap it.
      view_ = view;
      ::madvise(view_, size_, MADV_SEQUENTIAL);
    }
  }
  ::close(file);
  return outcome;
}

}  // namespace ventrel
