// Commands whose bodies are still being built answer a plain failure, never a pretend success.

#include "core/command.h"

namespace ventrel {

CommandResult perform_install(Platform&, std::string) {
  return CommandResult::failure("安装功能尚未实现");
}

}  // namespace ventrel
