#pragma once

// The two shortcuts to the installed executable: the desktop one (the command `create_shortcut`,
// declared in core/command.h) and the Start-menu one made by the install.

#include <string>

#include "core/held_retry.h"
#include "platform/platform.h"

namespace ventrel {

// Writes the application's link (identity.h) into <APPDATA>\Microsoft\Windows\Start Menu\Programs, creating that folder
// with its parents. The error is the full message. Waits for holds within `retry`: the install's.
Status create_start_menu_shortcut(Platform& platform, const std::string& executable, HeldRetry& retry);

}  // namespace ventrel
