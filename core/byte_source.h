#pragma once

// Where a reader's bytes come from: a compressed stream's decoder, a file, bytes in memory. The
// readers pull bytes as they need them, so none of them has to hold the whole of its input.

#include <cstddef>
#include <string_view>

#include "platform/result.h"

namespace ventrel {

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
