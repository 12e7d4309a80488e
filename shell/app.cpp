#include "shell/app.h"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "installer_version.h"
#include "platform/platform.h"
#include "platform/runtime.h"
#include "shell/bridge.h"

namespace ventrel {

namespace {

constexpr std::size_t kConfigStackSize = 8 * 1024 * 1024;
constexpr int kFatalStatus = 101;

void fatal(const std::string& line) {
  std::string text = "ventrel: " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

Result<AppConfig> make_app_config() {
  AppConfig config;
  config.product_name = "ventrel";
  config.version = kInstallerVersion;
  config.identifier = "com.harlo.ventrel";
  config.icon_rgba = embedded_window_icon_rgba();
  if (config.icon_rgba.size() != 32 * 32 * 4) {
    return Error{"the window icon has " + std::to_string(config.icon_rgba.size()) + " bytes, not 32 x 32 RGBA"};
  }
  config.page_files = embedded_page_files();
  config.permissions = permission_table();
  return config;
}

int run_installer(Backend& backend, Platform& platform) {
  // The configuration is built on a thread of its own with a large stack.
  std::optional<Result<AppConfig>> made;
  const auto build = [&made] { made.emplace(make_app_config()); };
  if (std::uint32_t error = run_on_own_thread(kConfigStackSize, "build-app-config", build)) {
    fatal("unable to create thread with 8MiB stack: " + system_error_text(error));
    return kFatalStatus;
  }
  if (!made || !made->ok()) {
    fatal("failed to create the generated configuration: " +
          (made ? made->error().text : std::string("the thread gave no result")));
    return kFatalStatus;
  }
  const AppConfig& config = made->value();

  Bridge bridge(backend, new_call_key(), backend.page_origin(), config.product_name, platform);
  Status status = backend.run(Launch{config, bridge});
  if (!status) {
    fatal("error while running the application: " + status.error().text);
    return kFatalStatus;
  }
  return 0;
}

}  // namespace ventrel
