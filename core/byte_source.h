#pragma once

// Where a reader's bytes come from: a compressed stream's decoder, a file, bytes in memory. The
// readers pull bytes as they need them, so none of them has to hold the whole of its input.

#include <cstddef>
#include <functional>
#include <string_view>

#include "platform/result.h"

namespace ventrel {

// Told by a reader of bytes held in memory which of them it has done with: each piece once, in
// order, never one it may still read. The owner of the bytes may then give back their memory; only
// an owner whose bytes can be read again after that supplies one (a mapped file re-reads its pages
// from the file); bytes on the heap are never given back, and their readers are given none.
using ReleaseInput = std::function<void(std::string_view done)>;

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills `buffer` with up to `capacity` bytes and answers how many; 0 only at the end of data.
  virtual Result<std::size_t> read(char* buffer, std::size_t capacity) = 0;
};

// A source over bytes already in memory.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  Result<std::size_t> read(char* buffer, std::size_t capacity) override;

 private:
  std::string_view bytes_;
};

}  // namespace ventrel
