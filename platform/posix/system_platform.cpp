// The platform class on the Linux host build: the stand-in for Windows. Its members are defined in
// this folder, one facility a file.

#include "platform/system_platform.h"

namespace ventrel {

Platform& system_platform() {
  static SystemPlatform platform;
  return platform;
}

char SystemPlatform::separator() const { return '/'; }
PathRules SystemPlatform::path_rules() const { return PathRules{'/', false, false}; }

}  // namespace ventrel
