/*
 * Turns a command name and its JSON arguments into one call of a command body. dispatch_command
 * finds the name in kCommands, decodes the keys in table order and stops at the first that is
 * missing or not a string, before the body runs. A fully decoded call goes through logged_run,
 * which logs it, times it and logs its answer. A name not in the table gives an empty optional,
 * which keeps it apart from a command that ran and failed.
 */
#include "core/dispatch.h"

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "core/command.h"
#include "core/run_log.h"

namespace ventrel {

namespace {

using Arguments = std::vector<std::string>;

// Each command's arguments, decoded in the order of its keys in kCommands, handed to its body.

CommandResult run_get_default_install_path(Platform& platform, Arguments&, const CommandEvents&) {
  return get_default_install_path(platform);
}

CommandResult run_try_shutdown_app(Platform& platform, Arguments&, const CommandEvents&) {
  return try_shutdown_app(platform);
}

CommandResult run_perform_install(Platform& platform, Arguments& arguments, const CommandEvents& events) {
  return perform_install(platform, std::move(arguments[0]), events.unpack_progress);
}

// Index 0 is targetPath and index 1 shortcutName, the order of the keys in kCommands; swapping
// them there would swap the two strings here without an error.
CommandResult run_create_shortcut(Platform& platform, Arguments& arguments, const CommandEvents&) {
  return create_shortcut(platform, std::move(arguments[0]), std::move(arguments[1]));
}

CommandResult run_save_install_path(Platform& platform, Arguments& arguments, const CommandEvents&) {
  return save_install_path(platform, std::move(arguments[0]));
}

struct Command {
  std::string_view name;
  std::vector<std::string_view> keys;  // decoded in this order
  // Indexes its arguments unchecked: dispatch_command makes the vector exactly as long as `keys`,
  // so a function that reads arguments[1] needs two keys in its row.
  CommandResult (*run)(Platform&, Arguments&, const CommandEvents&);
};

const std::array<Command, 5> kCommands = {{
    {"get_default_install_path", {}, run_get_default_install_path},
    {"try_shutdown_app", {}, run_try_shutdown_app},
    {"perform_install", {"installPath"}, run_perform_install},
    {"create_shortcut", {"targetPath", "shortcutName"}, run_create_shortcut},
    {"save_install_path", {"installPath"}, run_save_install_path},
}};

// Decodes one string argument; on failure answers the description of what was wrong.
bool decode_string(std::string_view command, std::string_view key, const nlohmann::json& arguments,
                   std::string& value, std::string& description) {
  const nlohmann::json* member = nullptr;
  // Arguments that are no object, such as null or an array, leave `member` null and are answered
  // as a missing key.
  if (arguments.is_object()) {
    auto found = arguments.find(key);
    if (found != arguments.end()) member = &*found;
  }
  if (!member) {
    description = missing_key_text(command, key);
    return false;
  }
  if (!member->is_string()) {
    // For installPath given as 5, the caller ends up with: invalid args `installPath` for command
    // `perform_install`: invalid type: number, expected a string.
    description = std::string("invalid type: ") + member->type_name() + ", expected a string";
    return false;
  }
  value = member->get<std::string>();
  return true;
}

// "perform_install installPath=\"D:\\Apps\"": the name and each decoded argument, paths in full.
std::string call_text(const Command& command, const Arguments& decoded) {
  std::string text(command.name);
  for (std::size_t i = 0; i < command.keys.size(); ++i) {
    text += " " + std::string(command.keys[i]) + "=\"" + decoded[i] + "\"";
  }
  return text;
}

CommandResult logged_run(const Command& command, Arguments& decoded, Platform& platform, const CommandEvents& events) {
  // Must come before the run: the bodies' wrappers move the strings out of `decoded`, and the line
  // is there even if the body never returns.
  run_log::note("call " + call_text(command, decoded));
  const auto started = std::chrono::steady_clock::now();
  CommandResult result = command.run(platform, decoded, events);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  run_log::answer(command.name, result, static_cast<std::uint64_t>(took.count()));
  return result;
}

}  // namespace

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view what) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(what);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::optional<CommandResult> dispatch_command(std::string_view name, const nlohmann::json& arguments,
                                              Platform& platform, const CommandEvents& events) {
  for (const Command& command : kCommands) {
    if (command.name != name) continue;
    Arguments decoded(command.keys.size());
    for (std::size_t i = 0; i < command.keys.size(); ++i) {
      std::string description;
      if (!decode_string(command.name, command.keys[i], arguments, decoded[i], description)) {
        // The first bad key ends the call, so later keys are not looked at. The refusal is logged
        // with 0 milliseconds because no body ran.
        CommandResult refused(Error{invalid_args_text(command.name, command.keys[i], description)});
        run_log::answer(command.name, refused, 0);
        return refused;
      }
    }
    return logged_run(command, decoded, platform, events);
  }
  run_log::note("call " + std::string(name) + ": no such command");
  return std::nullopt;
}

}  // namespace ventrel
