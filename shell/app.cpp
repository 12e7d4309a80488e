#include "shell/app.h"

#include <cstdio>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "shell/bridge.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/handle.h"
#else
#include <pthread.h>
#endif

namespace ventrel {

namespace {

constexpr std::size_t kConfigStackSize = 8 * 1024 * 1024;
constexpr int kFatalStatus = 101;

void fatal(const std::string& line) {
  std::string text = "ventrel: " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

struct ConfigJob {
  std::optional<Result<AppConfig>> result;
};

// Builds the configuration on a thread of its own with a large stack; answers the OS error code
// when the thread cannot be created.
#ifdef _WIN32
DWORD WINAPI config_thread(void* argument) {
  static_cast<ConfigJob*>(argument)->result.emplace(make_app_config());
  return 0;
}

std::uint32_t build_config_on_thread(ConfigJob& job) {
  Handle thread(CreateThread(nullptr, kConfigStackSize, config_thread, &job, STACK_SIZE_PARAM_IS_A_RESERVATION,
                             nullptr));
  if (!thread.valid()) return GetLastError();
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  if (auto set_description = reinterpret_cast<SetDescription>(
          reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")))) {
    set_description(thread.get(), L"build-app-config");
  }
  WaitForSingleObject(thread.get(), INFINITE);
  return 0;
}
#else
void* config_thread(void* argument) {
  static_cast<ConfigJob*>(argument)->result.emplace(make_app_config());
  return nullptr;
}

std::uint32_t build_config_on_thread(ConfigJob& job) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, kConfigStackSize);
  pthread_t thread;
  if (error == 0) error = pthread_create(&thread, &attributes, config_thread, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) return static_cast<std::uint32_t>(error);
  pthread_setname_np(thread, "build-app-config");
  pthread_join(thread, nullptr);
  return 0;
}
#endif

}  // namespace

Result<AppConfig> make_app_config() {
  AppConfig config;
  config.product_name = "ventrel";
  config.version = "0.1.0";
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
  ConfigJob job;
  if (std::uint32_t error = build_config_on_thread(job)) {
    fatal("unable to create thread with 8MiB stack: " + system_error_text(error));
    return kFatalStatus;
  }
  if (!job.result || !job.result->ok()) {
    fatal("failed to create the generated configuration: " +
          (job.result ? job.result->error().text : std::string("the thread gave no result")));
    return kFatalStatus;
  }
  const AppConfig& config = job.result->value();

  Bridge bridge(backend, new_call_key(), backend.page_origin(), config.product_name, platform);
  Status status = backend.run(Launch{config, bridge, platform});
  if (!status) {
    fatal("error while running the application: " + status.error().text);
    return kFatalStatus;
  }
  return 0;
}

}  // namespace ventrel
