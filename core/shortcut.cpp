/*
 * Makes the two shell links to the application, one on the desktop under a name the caller gives,
 * one in the Start menu under a fixed name. Both find their folder through the platform, have
 * prepare_shell_link() read the target, then pass the result to save_shell_link(). Each failure is
 * returned at once, the failed stage's message in front of the lower layer's text where that is
 * passed on.
 */
#include "core/shortcut.h"

#include "core/command.h"
#include "core/paths.h"
#include "core/shell_link.h"
#include "identity.h"

namespace ventrel {

namespace {

// The link goes directly into the Desktop folder: a name that could lead anywhere else, or lose
// its ".lnk" ending at a NUL, is refused. Where paths have drives, a colon would name a drive or a
// stream of another file ("notes.txt:x" writes into notes.txt).
bool is_plain_file_name(const std::string& name, const PathRules& rules) {
  // Both separators are refused whatever the path rules, so "a\b" fails even where only "/"
  // divides paths.
  if (name.find_first_of("/\\") != std::string::npos) return false;
  if (rules.drive_letters && name.find(':') != std::string::npos) return false;
  if (name == "." || name == "..") return false;
  // An empty name also ends here, as would one of blanks and tabs; "" would otherwise become the
  // bare file name ".lnk".
  return name.find_first_not_of(" \t") != std::string::npos;
}

}  // namespace

CommandResult create_shortcut(Platform& platform, std::string target_path, std::string shortcut_name) {
  if (holds_nul(target_path)) return Error{"快捷方式目标路径无效: 含有空字符 (U+0000)"};
  if (holds_nul(shortcut_name)) return Error{"快捷方式名称无效: 含有空字符 (U+0000)"};
  if (!is_plain_file_name(shortcut_name, platform.path_rules())) {
    return Error{"快捷方式名称不是单个文件名: \"" + shortcut_name + "\""};
  }
  Result<std::string> desktop = platform.known_folder(KnownFolder::desktop);
  if (!desktop) return Error{"无法获取桌面路径"};
  std::string link_path = join_path(*desktop, shortcut_name + ".lnk", platform.separator());
  // Reads the target first: if its attributes cannot be had, the command ends with nothing written
  // to the desktop.
  Result<ShellLink> link = prepare_shell_link(platform, target_path);
  if (!link) return Error{"创建快捷方式失败: " + link.error().text};
  // A retry budget of this command's own; the Start-menu link draws on its caller's instead.
  HeldRetry retry(platform);
  Status saved = save_shell_link(platform, *link, link_path, retry);
  if (!saved) return Error{"保存快捷方式失败: " + saved.error().text};
  return "快捷方式已创建: " + link_path;
}

Status create_start_menu_shortcut(Platform& platform, const std::string& executable, HeldRetry& retry) {
  EnvironmentValue app_data = platform.environment_variable("APPDATA");
  switch (app_data.state) {
    case EnvironmentValue::State::found:
      break;
    case EnvironmentValue::State::not_found:
      return Error{"获取 APPDATA 失败: environment variable not found"};
    case EnvironmentValue::State::not_unicode:
      return Error{"获取 APPDATA 失败: environment variable was not valid unicode: " + app_data.text};
  }
  const char separator = platform.separator();
  std::string programs = join_path(app_data.text, {"Microsoft", "Windows", "Start Menu", "Programs"}, separator);
  // save_shell_link() creates no folder, so this must come before it. The folder stays even if a
  // later step fails.
  Status folder = platform.create_directories(programs);
  if (!folder) return Error{"创建开始菜单目录失败: " + folder.error().text};
  std::string link_path = join_path(programs, identity::kLinkFileName, separator);
  Result<ShellLink> link = prepare_shell_link(platform, executable);
  if (!link) return Error{"创建开始菜单快捷方式失败: " + link.error().text};
  Status saved = save_shell_link(platform, *link, link_path, retry);
  if (!saved) return Error{"保存开始菜单快捷方式失败: " + saved.error().text};
  return {};
}

}  // namespace ventrel
