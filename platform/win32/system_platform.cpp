// The platform class on Windows: the Windows API. Its members are defined in this folder, one
// facility a file.

#include "platform/system_platform.h"

namespace ventrel {

Platform& system_platform() {
  static SystemPlatform platform;
  return platform;
}

char SystemPlatform::separator() const { return '\\'; }
PathRules SystemPlatform::path_rules() const { return PathRules{'\\', true, true}; }

}  // namespace ventrel
