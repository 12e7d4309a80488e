#pragma once

// Start-up and the application configuration.

#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/result.h"
#include "shell/backend.h"
#include "shell/page_files.h"

namespace ventrel {

struct WindowConfig {
  // Where the page starts, below the page origin (Backend::page_root): the origin's root, which the
  // page files answer with index.html (serve_page_file).
  std::string url = "/";
  std::string title = "ventrel";
  int width = 800;  // of the page area, in device-independent pixels
  int height = 600;
  bool centered = true;
  bool decorations = false;  // the page draws its own title bar
  bool shadow = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool zoom_hotkeys = false;
};

struct AppConfig {
  std::string product_name;  // "ventrel"
  std::string version;       // the installer's own (kInstallerVersion)
  std::string identifier;    // "com.harlo.ventrel"
  WindowConfig window;
  std::string_view icon_rgba;  // 32 x 32 x 4 bytes, see embedded_window_icon_rgba()
  std::span<const PageFile> page_files;
};

// The 32 x 32 window icon: 4096 bytes of 8-bit RGBA, rows top to bottom, the same picture as the
// 32 x 32 image of the executable's icon group (resources/icon-32.rgba).
std::string_view embedded_window_icon_rgba();

// Builds the configuration from the constants fixed at build time.
Result<AppConfig> make_app_config();

// The whole program: builds the configuration on a thread with an 8 MiB stack while this thread
// waits, draws the call key, runs the backend. Answers the exit status: 0 when the window has
// closed, 101 after a fatal start-up failure (one line on stderr). The commands act through
// `platform` (tests hand in one of their own).
int run_installer(Backend& backend, Platform& platform);

}  // namespace ventrel
