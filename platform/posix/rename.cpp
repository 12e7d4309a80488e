#include <stdio.h>

#include "platform/posix/errors.h"
#include "platform/system_platform.h"

namespace ventrel {

// rename(2) replaces what is at `to` in one step and acts on links themselves.
Status SystemPlatform::rename_entry(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errno_error();
  return {};
}

}  // namespace ventrel
