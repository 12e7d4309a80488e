/*
 * Starts from the full overlapped window style and adjusts its bits for each feature the
 * configuration turns off.
 */
#include "shell/win32/window_style.h"

namespace ventrel {

DWORD window_style(const WindowConfig& config) {
  DWORD style = WS_OVERLAPPEDWINDOW;
  if (!config.resizable) style &= ~WS_THICKFRAME;
  if (!config.maximizable) style &= ~WS_MAXIMIZEBOX;
  if (!config.minimizable) style &= ~WS_MINIMIZEBOX;
  if (!config.decorations) style = (style & ~WS_OVERLAPPED) | WS_POPUP;
  return style;
}

}  // namespace ventrel
