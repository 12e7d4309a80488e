#pragma once

// The installer's one window, made as its configuration says. Without decorations it keeps the
// frame's styles (window_style.h) and, with `shadow`, the frame's shadow; its window procedure then
// gives the page the whole window (fit_page_to_window).

#include <windows.h>

#include <string_view>

#include "platform/result.h"
#include "shell/app.h"

namespace ventrel {

struct MainWindow {
  HWND window = nullptr;
  HICON icon = nullptr;  // the window's icon; DestroyIcon once the window is gone
};

// Registers the window class for `procedure`, its background following the colour scheme
// (colour_scheme.h), then creates the window: `config.width` x `config.height` device-independent
// pixels of page at the primary monitor's DPI, centred on its work area when `config.centered`; the
// close item greyed when it may not be closed, the icon from 32 x 32 RGBA; shown when
// `config.visible`. `param` reaches `procedure` with WM_NCCREATE. On failure the thread's last
// error says why.
Result<MainWindow> create_main_window(const WindowConfig& config, std::string_view icon_rgba, WNDPROC procedure,
                                      void* param);

// WM_NCCALCSIZE (with wparam TRUE) of a window without decorations: the page covers the whole
// window, and a maximised one, which reaches past its monitor by the frame's width, stays inside it.
void fit_page_to_window(HWND window, NCCALCSIZE_PARAMS& params);

}  // namespace ventrel
