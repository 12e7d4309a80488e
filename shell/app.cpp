/*
 * Runs the installer from start to exit status: it opens the run log, builds the configuration on
 * a separate thread, then hands it with a Bridge to backend.run. A failure on the way goes through
 * fatal, which logs it, prints it to stderr and yields 101. Each return of run_installer passes
 * through ended, so the log gets its final status.
 */
#include "shell/app.h"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "core/run_log.h"
#include "installer_version.h"
#include "platform/platform.h"
#include "platform/runtime.h"
#include "shell/bridge.h"

namespace ventrel {

namespace {

// The error text in run_installer spells this size out as 8MiB, so the two change together.
constexpr std::size_t kConfigStackSize = 8 * 1024 * 1024;
constexpr int kFatalStatus = 101;

int fatal(const std::string& line) {
  run_log::note("fatal: " + line);
  std::string text = "ventrel: " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  return kFatalStatus;
}

// The account of the run ends with its exit status, however the run ends.
int ended(int status) {
  run_log::finish(status);
  return status;
}

}  // namespace

// Plain concatenation: a slash between origin and url has to come from one of them.
std::string Backend::page_root(const WindowConfig& window) const { return page_origin() + window.url; }

Result<AppConfig> make_app_config() {
  AppConfig config;
  config.product_name = "ventrel";
  config.version = kInstallerVersion;
  config.identifier = "com.harlo.ventrel";
  config.icon_rgba = embedded_window_icon_rgba();
  // Four bytes a pixel: 32 * 32 * 4 = 4096.
  if (config.icon_rgba.size() != 32 * 32 * 4) {
    return Error{"the window icon has " + std::to_string(config.icon_rgba.size()) + " bytes, not 32 x 32 RGBA"};
  }
  config.page_files = embedded_page_files();
  return config;
}

int run_installer(Backend& backend, Platform& platform) {
  run_log::start("ventrel-setup");
  // The configuration is built on a thread of its own with a large stack.
  std::optional<Result<AppConfig>> made;
  const auto build = [&made] { made.emplace(make_app_config()); };
  // Returns only after the body has finished, so capturing `made` by reference holds; a nonzero
  // result means the thread never started.
  if (std::uint32_t error = run_on_own_thread(kConfigStackSize, "build-app-config", build)) {
    return ended(fatal("unable to create thread with 8MiB stack: " + system_error_text(error)));
  }
  if (!made || !made->ok()) {
    return ended(fatal("failed to create the generated configuration: " +
                       (made ? made->error().text : std::string("the thread gave no result"))));
  }
  // Refers into `made`, which therefore has to outlive backend.run.
  const AppConfig& config = made->value();

  Bridge bridge(backend, new_call_key(), backend.page_origin(), config.product_name, platform);
  Status status = backend.run(Launch{config, bridge, platform});
  if (!status) return ended(fatal("error while running the application: " + status.error().text));
  return ended(0);
}

}  // namespace ventrel
