/*
 * Builds the one platform instance on the first call, thread-safely.
 */
#include "platform/system_platform.h"

namespace ventrel {

Platform& system_platform() {
  static SystemPlatform platform;
  return platform;
}

}  // namespace ventrel
