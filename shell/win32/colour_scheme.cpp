/*
 * Picks one background for both the window class and the web view from the user's app colour mode.
 */
#include "shell/win32/colour_scheme.h"

#include "shell/win32/registry_value.h"

namespace ventrel {

HBRUSH follow_colour_scheme() {
  // A missing value compares unequal to "0", so it counts as light.
  const bool dark = read_registry_value(HKEY_CURRENT_USER, 0,
                                        L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                        L"AppsUseLightTheme") == L"0";
  if (!dark) return reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", L"FF1F1F1F");
  return CreateSolidBrush(RGB(0x1f, 0x1f, 0x1f));
}

}  // namespace ventrel
