/*
 * Copies from the front of a view and then shrinks it, so an emptied view answers 0.
 */
#include "core/byte_source.h"

#include <algorithm>
#include <cstring>

namespace ventrel {

Result<std::size_t> MemorySource::read(char* buffer, std::size_t capacity) {
  std::size_t count = std::min(capacity, bytes_.size());
  std::memcpy(buffer, bytes_.data(), count);
  bytes_.remove_prefix(count);
  return count;
}

}  // namespace ventrel
