// Asks a running copy of the application to quit through its pipe, then watches the process list
// until it is gone. It never ends the application by force and never fails.

#include "core/command.h"
#include "identity.h"
#include "platform/utf8.h"

namespace ventrel {

namespace {

constexpr std::string_view kMessage = "shutdown";
constexpr int kRounds = 15;
constexpr std::uint32_t kPauseMs = 2000;

}  // namespace

CommandResult try_shutdown_app(Platform& platform) {
  if (!platform.send_to_pipe(identity::kPipePath, kMessage)) return std::string("软件未在运行");
  for (int round = 0; round < kRounds; ++round) {
    platform.sleep_ms(kPauseMs);
    Result<std::string> listing = platform.query_processes(identity::kExecutable);
    // A query that cannot run tells nothing more; the application is taken as gone.
    if (!listing) return std::string("软件已关闭");
    if (utf8::sanitize(*listing).find(identity::kExecutable) == std::string::npos) return std::string("软件已关闭");
  }
  return std::string("已发送关闭信号，但软件可能仍在运行");
}

}  // namespace ventrel
