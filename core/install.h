#pragma once

#include <functional>
#include <string>

#include "core/command.h"

namespace ventrel {

// Unpacks the application beneath a folder.
using UnpackStep = std::function<Status(const std::string& destination)>;

// perform_install with the unpacking step given: the embedded payload in the installer, a small
// archive of the test's own in tests.
CommandResult install_application(Platform& platform, const std::string& install_path, const UnpackStep& unpack);

}  // namespace ventrel
