// Commands whose bodies are still being built answer a plain failure, never a pretend success.

#include "core/command.h"

namespace ventrel {

CommandResult perform_install(Platform&, std::string) {
  return CommandResult::failure("安装功能尚未实现");
}

CommandResult create_shortcut(Platform&, std::string, std::string) {
  return CommandResult::failure("快捷方式功能尚未实现");
}

}  // namespace ventrel
