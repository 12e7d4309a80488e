#include "core/dispatch.h"

#include <array>
#include <string>
#include <vector>

#include "core/command.h"

namespace ventrel {

namespace {

using Arguments = std::vector<std::string>;

struct Command {
  std::string_view name;
  std::vector<std::string_view> keys;  // decoded in this order
  CommandResult (*run)(Platform&, Arguments&, const CommandEvents&);
};

const std::array<Command, 5> kCommands = {{
    {"get_default_install_path", {},
     [](Platform& p, Arguments&, const CommandEvents&) { return CommandResult(get_default_install_path(p)); }},
    {"try_shutdown_app", {}, [](Platform& p, Arguments&, const CommandEvents&) { return try_shutdown_app(p); }},
    {"perform_install", {"installPath"},
     [](Platform& p, Arguments& a, const CommandEvents& e) { return perform_install(p, std::move(a[0]), e.unpack_progress); }},
    {"create_shortcut", {"targetPath", "shortcutName"},
     [](Platform& p, Arguments& a, const CommandEvents&) { return create_shortcut(p, std::move(a[0]), std::move(a[1])); }},
    {"save_install_path", {"installPath"},
     [](Platform& p, Arguments& a, const CommandEvents&) { return save_install_path(p, std::move(a[0])); }},
}};

// Decodes one string argument; on failure answers the description of what was wrong.
bool decode_string(std::string_view command, std::string_view key, const nlohmann::json& arguments,
                   std::string& value, std::string& description) {
  const nlohmann::json* member = nullptr;
  if (arguments.is_object()) {
    auto found = arguments.find(key);
    if (found != arguments.end()) member = &*found;
  }
  if (!member) {
    description = "command " + std::string(command) + " missing required key " + std::string(key);
    return false;
  }
  if (!member->is_string()) {
    description = std::string("invalid type: ") + member->type_name() + ", expected a string";
    return false;
  }
  value = member->get<std::string>();
  return true;
}

}  // namespace

std::optional<CommandResult> dispatch_command(std::string_view name, const nlohmann::json& arguments,
                                              Platform& platform, const CommandEvents& events) {
  for (const Command& command : kCommands) {
    if (command.name != name) continue;
    Arguments decoded(command.keys.size());
    for (std::size_t i = 0; i < command.keys.size(); ++i) {
      std::string description;
      if (!decode_string(command.name, command.keys[i], arguments, decoded[i], description)) {
        return CommandResult(Error{"invalid args `" + std::string(command.keys[i]) + "` for command `" +
                                   std::string(command.name) + "`: " + description});
      }
    }
    return command.run(platform, decoded, events);
  }
  return std::nullopt;
}

}  // namespace ventrel
