#pragma once

// The window's DPI: the process is per-monitor aware, so the window is sized, and its frame
// reckoned, at the DPI of the monitor it is on, not at the primary monitor's. Each function falls
// back to the system-wide DPI on a Windows without the per-monitor calls (before 10 1607).

#include <windows.h>

namespace ventrel {

// Per-monitor aware (v2 where the system has it), else system aware. Before the first window.
void set_dpi_awareness();

// The DPI of `monitor`; the system's when it has no DPI of its own.
UINT dpi_of_monitor(HMONITOR monitor);

// AdjustWindowRectEx for `window`'s own DPI: the frame around `rect` with `style` and no menu.
void adjust_for_window_dpi(HWND window, RECT& rect, DWORD style);

}  // namespace ventrel
