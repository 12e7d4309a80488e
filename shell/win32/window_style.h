#pragma once

// The Win32 window style for the window configuration.

#include <windows.h>

#include "shell/app.h"

namespace ventrel {

// Without decorations the window keeps its frame styles, so that it still snaps, minimises and
// maximises with the system's animations and casts the frame's shadow; the backend's
// WM_NCCALCSIZE then gives the whole window to the page. `closable` is not a style: the backend
// greys the system menu's close item instead.
DWORD window_style(const WindowConfig& config);

}  // namespace ventrel
