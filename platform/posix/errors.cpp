#include "platform/posix/errors.h"

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace ventrel {

std::string system_error_text(std::uint32_t code) {
  return std::string(std::strerror(static_cast<int>(code))) + " (os error " + std::to_string(code) + ")";
}

namespace {

// The stand-in's nearest forms of "held by another process": a mount point in use and a running
// program. An immutable entry (EPERM), a folder in the way (EISDIR) or one with something in it
// (ENOTEMPTY) stay as they are however long one waits: no row.
constexpr HoldRule<int> kHoldRules[] = {
    {EBUSY, kAnyOperation, kAnyTarget, true},
    {ETXTBSY, kAnyOperation, kAnyTarget, true},
};

}  // namespace

bool is_hold(int code, FileOperation operation, TargetKind target) { return held_by_rules(kHoldRules, code, operation, target); }

Error errno_error(int code, FileOperation operation, TargetKind target) {
  return Error{system_error_text(static_cast<std::uint32_t>(code)), is_hold(code, operation, target)};
}
Error errno_error() { return errno_error(errno); }

}  // namespace ventrel
