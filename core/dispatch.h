#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/command.h"
#include "core/payload.h"
#include "platform/platform.h"

namespace ventrel {

// What a body may report while it runs, besides its one answer. Called on the thread running the
// body.
struct CommandEvents {
  UnpackProgress unpack_progress;  // perform_install's unpacking
};

// Runs one of the five commands by name and gives its one answer; nothing for any other name (the
// command is not ours, and nothing ran).
// The failure texts of a call made wrongly, the same for the five commands and the shell's
// built-ins: "invalid args `KEY` for command `COMMAND`: WHAT", "command COMMAND missing required
// key KEY" (a WHAT) and "Command NAME not found".
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view what);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string command_not_found_text(std::string_view name);

std::optional<CommandResult> dispatch_command(std::string_view name, const nlohmann::json& arguments,
                                              Platform& platform,
                                              const CommandEvents& events = {});

}  // namespace ventrel
