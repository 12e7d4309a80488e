/*
 * Finds the DPI to size windows with, looking the newer system calls up at run time so that the
 * program still starts where they do not exist. set_dpi_awareness() decides for the whole process
 * what the other functions' system calls report, so it has to run first. Each function tries the
 * per-monitor call and then an older one.
 */
#include "shell/win32/dpi.h"

#include "platform/win32/system_function.h"

namespace ventrel {

void set_dpi_awareness() {
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  if (auto set_context = win32::system_function<SetContext>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    // A system that knows per-monitor awareness but not its second version refuses the first value
    // and accepts the other.
    if (set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) || set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE)) {
      return;
    }
  }
  SetProcessDPIAware();
}

UINT dpi_of_monitor(HMONITOR monitor) {
  using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  if (auto get_dpi = win32::system_function<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor")) {
    UINT x = 0, y = 0;
    if (SUCCEEDED(get_dpi(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y)) && x > 0) return x;
  }
  // The screen's device context gives the system-wide DPI.
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

// In a per-monitor-aware process the system DPI that AdjustWindowRectEx uses is that of the
// primary monitor, not of the one the window is on.
void adjust_for_window_dpi(HWND window, RECT& rect, DWORD style) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  using AdjustForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  // Looked up on the first call and kept, whether found or not.
  static const auto get_dpi = win32::system_function<GetDpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
  static const auto adjust = win32::system_function<AdjustForDpiFn>(L"user32.dll", "AdjustWindowRectExForDpi");
  if (get_dpi && adjust) {
    if (const UINT dpi = get_dpi(window); dpi > 0 && adjust(&rect, style, FALSE, 0, dpi)) return;
  }
  AdjustWindowRectEx(&rect, style, FALSE, 0);
}

}  // namespace ventrel
