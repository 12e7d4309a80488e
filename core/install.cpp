// The installation proper: one straight sequence of steps; the first failure ends it with its
// message and nothing done before is undone, so running it again redoes every step.

#include "core/install.h"

#include "core/paths.h"
#include "core/payload.h"
#include "core/shortcut.h"
#include "core/uninstall.h"

namespace ventrel {

CommandResult install_application(Platform& platform, const std::string& install_path, const UnpackStep& unpack) {
  const char separator = platform.separator();
  const std::string install_folder = join_path(install_path, "tovani", separator);

  if (!platform.attributes(install_folder)) {
    Status created = platform.create_directories(install_folder);
    if (!created) return CommandResult::failure("无法创建安装目录: " + created.error().text);
  }

  // Only the application's own folder is replaced; uninstall.bat and anything else the user keeps
  // beside it stay.
  const std::string old_version = join_path(install_folder, "Release", separator);
  if (platform.attributes(old_version)) {
    Status removed = platform.remove_tree(old_version);
    if (!removed) return CommandResult::failure("无法清理旧版本: " + removed.error().text);
  }

  Status unpacked = unpack(install_folder);
  if (!unpacked) return CommandResult::failure("解压安装文件失败: " + unpacked.error().text);

  const std::string executable = join_path(install_folder, {"Release", "quillo.exe"}, separator);
  if (!platform.attributes(executable)) return CommandResult::failure("安装完成但未找到主程序: " + executable);

  Result<std::string> script = write_uninstall_script(platform, install_folder);
  if (!script) return CommandResult::failure("写入卸载脚本失败: " + script.error().text);

  Status registered = register_uninstall_entry(platform, install_folder, executable, *script);
  if (!registered) return CommandResult::failure(registered.error().text);

  Status linked = create_start_menu_shortcut(platform, executable);
  if (!linked) return CommandResult::failure(linked.error().text);

  return CommandResult::success(executable);
}

CommandResult perform_install(Platform& platform, std::string install_path, const UnpackProgress& progress) {
  return install_application(platform, install_path, [&](const std::string& destination) {
    return unpack_payload(platform, destination, progress);
  });
}

}  // namespace ventrel
