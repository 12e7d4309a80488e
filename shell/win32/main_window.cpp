/*
 * Creates the main window and computes the page area of an undecorated one. Creation runs in a
 * fixed order: class, size and position, window, frame and shadow, close item, icon, and showing
 * last, so that the user first sees the window complete. Registering the class also sets the web
 * view's background in the process environment, so the window has to be made before the runtime
 * starts. The window procedure is the caller's and already receives messages during
 * CreateWindowExW.
 */
#include "shell/win32/main_window.h"

#include <dwmapi.h>

#include "platform/win32/system_function.h"
#include "platform/win32/wide.h"
#include "shell/win32/colour_scheme.h"
#include "shell/win32/dpi.h"
#include "shell/win32/window_icon.h"
#include "shell/win32/window_style.h"

namespace ventrel {
namespace {

constexpr wchar_t kWindowClass[] = L"ventrel.main";

}  // namespace

Result<MainWindow> create_main_window(const WindowConfig& config, std::string_view icon_rgba, WNDPROC procedure,
                                      void* param) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = follow_colour_scheme();
  window_class.lpszClassName = kWindowClass;
  // An existing class is accepted, so a second call can make a window; it then uses the procedure
  // and brush of the first registration.
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return Error{"cannot register the window class"};
  }

  // Centred on the primary monitor's work area, sized in device-independent pixels for its DPI.
  const DWORD style = window_style(config);
  // The primary monitor's top left corner is the origin of the virtual screen.
  HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO monitor_info{};
  monitor_info.cbSize = sizeof(monitor_info);
  GetMonitorInfoW(monitor, &monitor_info);
  const UINT dpi = dpi_of_monitor(monitor);
  // The configured size is in units of 1/96 inch: a width of 800 at 144 DPI gives 800 * 144 / 96 =
  // 1200 pixels.
  RECT frame{0, 0, MulDiv(config.width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
             MulDiv(config.height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  // Grows the page's rectangle by the frame, so left and top turn negative and the size must be
  // taken as a difference. Without decorations the page fills the window and nothing is added.
  if (config.decorations) AdjustWindowRectEx(&frame, style, FALSE, 0);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const RECT& work = monitor_info.rcWork;
  // The work area may not start at 0, as with a taskbar on the left. From 0 to 1920, a width of
  // 1200 gives x = 360.
  const int x = config.centered ? work.left + (work.right - work.left - width) / 2 : CW_USEDEFAULT;
  const int y = config.centered ? work.top + (work.bottom - work.top - height) / 2 : CW_USEDEFAULT;

  MainWindow made;
  made.window = CreateWindowExW(0, kWindowClass, to_wide(config.title).c_str(), style, x, y, width, height, nullptr,
                                nullptr, instance, param);
  if (!made.window) return Error{"cannot create the window"};

  // Extending the frame by a pixel into the client area is enough for the window manager to draw
  // its shadow around a window whose page covers the frame.
  if (!config.decorations && config.shadow) {
    using ExtendFrame = HRESULT(WINAPI*)(HWND, const MARGINS*);
    if (auto extend = win32::system_function<ExtendFrame>(L"dwmapi.dll", "DwmExtendFrameIntoClientArea")) {
      const MARGINS margins{1, 1, 1, 1};
      extend(made.window, &margins);
    }
  }
  // Recompute the frame now that the window procedure can answer WM_NCCALCSIZE for it.
  SetWindowPos(made.window, nullptr, 0, 0, 0, 0,
               SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

  if (!config.closable) {
    // Greys the caption's close button and takes Alt+F4 from the system menu, as a window that
    // cannot be deleted does on GTK; the page's own close call still closes it.
    if (HMENU menu = GetSystemMenu(made.window, FALSE)) EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  }
  made.icon = icon_from_rgba(icon_rgba, 32);
  // The icon is optional: without one the window is still made, and the caller finds a null
  // handle.
  if (made.icon) {
    SendMessageW(made.window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(made.icon));
    SendMessageW(made.window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(made.icon));
  }
  if (config.visible) {
    ShowWindow(made.window, config.focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
    UpdateWindow(made.window);
  }
  return made;
}

// On entry rgrc[0] is the proposed window rectangle, and on return the client area. Left alone, it
// makes the page as large as the window. Maximised, the frame's overhang is taken off: adjusting
// an empty rectangle gives, say, -8 and 8 for left and right, so a window from -8 to 1928 yields a
// page from 0 to 1920. The caption bits are masked out because its height is not part of the
// overhang.
void fit_page_to_window(HWND window, NCCALCSIZE_PARAMS& params) {
  if (!IsZoomed(window)) return;
  RECT frame{0, 0, 0, 0};
  adjust_for_window_dpi(window, frame, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & ~WS_CAPTION);
  params.rgrc[0].left -= frame.left;
  params.rgrc[0].top -= frame.top;
  params.rgrc[0].right -= frame.right;
  params.rgrc[0].bottom -= frame.bottom;
}

}  // namespace ventrel
