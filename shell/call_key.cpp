/*
 * Draws the key that page calls and pongs must carry, turning random bytes into hex text.
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/runtime.h"
#include "shell/bridge.h"

namespace ventrel {

std::string new_call_key() {
  unsigned char bytes[32];
  if (!fill_random(bytes, sizeof bytes)) {
    std::fputs("ventrel: the system's random source failed; cannot draw the call key\n", stderr);
    std::abort();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char byte : bytes) {
    // High half first: 0x3f becomes "3f", and 0x05 keeps its leading zero.
    key.push_back(kHex[byte >> 4]);
    key.push_back(kHex[byte & 15]);
  }
  return key;
}

}  // namespace ventrel
