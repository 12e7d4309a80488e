#pragma once

#include <string>
#include <utility>

#include "core/payload.h"
#include "platform/platform.h"
#include "platform/result.h"

namespace ventrel {

// What a command body answers: a value text, or a failure message text. Both are UTF-8.
using CommandResult = Result<std::string>;

// The one text a command's answer carries to the page, whichever way it went.
inline const std::string& answer_text(const CommandResult& result) {
  return result.ok() ? result.value() : result.error().text;
}

// The answer when an `installPath` holds U+0000: the system would take the text before it as the
// whole path, so such a path names somewhere other than what the page shows.
inline constexpr char kInstallPathHoldsNul[] = "安装路径无效: 含有空字符 (U+0000)";

// The five command bodies, each a plain function of its decoded arguments.
std::string get_default_install_path(Platform& platform);
CommandResult try_shutdown_app(Platform& platform);
// `progress` hears how far the unpacking has got (see UnpackProgress), on the thread running the body.
CommandResult perform_install(Platform& platform, std::string install_path, const UnpackProgress& progress = {});
CommandResult create_shortcut(Platform& platform, std::string target_path, std::string shortcut_name);
CommandResult save_install_path(Platform& platform, std::string install_path);

}  // namespace ventrel
