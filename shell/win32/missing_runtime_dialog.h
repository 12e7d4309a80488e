#pragma once

namespace ventrel {

// Tells the user that the WebView2 runtime is missing, with a link to its download page, and
// returns when the dialog has been closed (OK or Esc). No owner window.
void show_missing_runtime_dialog();

}  // namespace ventrel
