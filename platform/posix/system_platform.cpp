// The platform class on the Linux host build: the stand-in for Windows. Its members are defined in
// this folder, one facility a file; system_platform() (platform/system_platform.cpp) answers the
// one instance.

#include "platform/system_platform.h"

namespace ventrel {

PathRules SystemPlatform::path_rules() const { return kPosixPathRules; }

}  // namespace ventrel
