#include "platform/posix/errors.h"

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace ventrel {

std::string system_error_text(std::uint32_t code) {
  return std::string(std::strerror(static_cast<int>(code))) + " (os error " + std::to_string(code) + ")";
}

// The stand-in's nearest forms of "held by another process": a mount point or a running program.
Error errno_error(int code) {
  return Error{system_error_text(static_cast<std::uint32_t>(code)), code == EBUSY || code == ETXTBSY};
}
Error errno_error() { return errno_error(errno); }

}  // namespace ventrel
