#pragma once

// SHA-256 (FIPS 180-4), for naming the payload a run carries in its log. Fed in pieces, so that a
// mapped payload is read once, page by page.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ventrel {

class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  // The digest as 64 lower-case hexadecimal digits. Ends the hash: update() no more.
  std::string hex_digest();

 private:
  void compress(const unsigned char* block);

  std::array<std::uint32_t, 8> state_;
  unsigned char block_[64];
  std::size_t filled_ = 0;
  std::uint64_t length_ = 0;  // bytes hashed so far
};

std::string sha256_hex(std::string_view bytes);

}  // namespace ventrel
