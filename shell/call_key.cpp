#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/bridge.h"

#ifdef _WIN32
#include <windows.h>
// RtlGenRandom lives in advapi32 (a KnownDLL), which the program loads anyway; bcrypt is not one.
#include <ntsecapi.h>
#else
#include <cerrno>
#include <sys/random.h>
#endif

namespace ventrel {

namespace {

bool fill_random(unsigned char* bytes, std::size_t size) {
#ifdef _WIN32
  return RtlGenRandom(bytes, static_cast<ULONG>(size)) != FALSE;
#else
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t got = getrandom(bytes + filled, size - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
#endif
}

}  // namespace

std::string new_call_key() {
  unsigned char bytes[32];
  if (!fill_random(bytes, sizeof bytes)) {
    std::fputs("ventrel: the system's random source failed; cannot draw the call key\n", stderr);
    std::abort();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char byte : bytes) {
    key.push_back(kHex[byte >> 4]);
    key.push_back(kHex[byte & 15]);
  }
  return key;
}

}  // namespace ventrel
