#pragma once

// What our programs need from the operating system beside the Platform interface: a thread with a
// stack of a chosen size, random bytes, a file mapped into memory and its pages given back, and a
// program's arguments. Each target's folder defines them (platform/win32/runtime.cpp,
// platform/posix/runtime.cpp).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace ventrel {

// Runs `body` on a new thread with a stack of `stack_size` bytes, named `name` where the system
// keeps thread names, and waits for it to end. Answers 0, or the system's error code when the
// thread cannot be made (`body` has not run then).
std::uint32_t run_on_own_thread(std::size_t stack_size, const char* name, const std::function<void()>& body);

// Fills `bytes` from the operating system's random source; false when the source fails.
bool fill_random(unsigned char* bytes, std::size_t size);

// Gives back the memory of the whole pages within `bytes` (a page partly outside them is kept),
// which lie in memory mapped read-only from a file and never written: a MappedFile's bytes, the
// program image's constants. Their contents stay: a page read again is read from the file again.
// For a reader that has done with bytes it reads once, so that what it has passed does not stay
// resident. Never for other memory: on Linux the heap's pages would read back as zeros. Nothing
// is reported: where the system keeps the pages, they merely stay.
void release_file_pages(std::string_view bytes);

// A file mapped read-only into memory: its pages are read as a reader reaches them, never copied
// whole.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the file at `path`; an empty file is mapped as no bytes. Fails with "cannot read PATH: ...".
  Status open(const std::string& path);
  std::string_view bytes() const { return view_ ? std::string_view(static_cast<const char*>(view_), size_) : ""; }
  // release_file_pages over the part of `done` that lies within bytes().
  void release(std::string_view done) const {
    std::string_view all = bytes();
    // std::less: the two may point into different objects.
    const char* begin = std::max(done.data(), all.data(), std::less<>());
    const char* end = std::min(done.data() + done.size(), all.data() + all.size(), std::less<>());
    if (std::less<>()(begin, end)) release_file_pages(std::string_view(begin, static_cast<std::size_t>(end - begin)));
  }

 private:
  void* view_ = nullptr;
  std::size_t size_ = 0;
};

// The entry point of a command-line program linked with `ventrel_program_main`: the target's own
// entry point (platform/<target>/program_main.cpp) calls it with the arguments as UTF-8, the
// program's name first, and with stdout and stderr writing bytes as they are given.
int program_main(const std::vector<std::string>& args);

}  // namespace ventrel
