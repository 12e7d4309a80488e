// Where a path resolves to, every link followed (final_path). The stand-in needs nothing more:
// Linux tags its links, so none is ever told by comparing resolved paths as under Wine.

#include <cstdlib>

#include "platform/posix/errors.h"
#include "platform/system_platform.h"

namespace ventrel {

Result<std::string> SystemPlatform::final_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return errno_error();
  std::string text(resolved);
  std::free(resolved);
  return text;
}

}  // namespace ventrel
