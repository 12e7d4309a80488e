/*
 * Turns JSON texts posted by the page into checked calls, runs them, and builds the JSON texts
 * that go back. Bridge::accept filters a message by its source and key and fixes its route.
 * Bridge::call then follows that route, either to an entry of a constant table of built-ins that
 * act through NativeUi, or to the command handler given at construction. Handlers report bad
 * arguments and refusals as Error values inside an Answer, which reply_text turns into a failed
 * reply.
 */
#include "shell/bridge.h"

#include <array>
#include <utility>
#include <vector>

#include "shell/permissions.h"

namespace ventrel {

namespace {

using nlohmann::json;

// Writes compact text on one line. Invalid UTF-8 in a string, such as an odd byte in a file name,
// is replaced by U+FFFD; the library's default error handler would throw here instead.
std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Compares without stopping at the first difference, so the time taken says nothing about the key.
bool same_key(std::string_view given, std::string_view expected) {
  // The loop indexes both views with the same i, so equal lengths must be settled first.
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  // Differing bits pile up and are never cleared: 'a' against 'b' is 0x61 ^ 0x62 = 3, and the
  // result stays non-zero whatever follows.
  for (std::size_t i = 0; i < given.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return difference == 0;
}

Answer failure(std::string text) { return Error{std::move(text)}; }

// A built-in that has done its work and answers nothing more.
const Answer kDone = json(nullptr);

// Reads an optional member; answers false (with `error` set) when it is there with another type.
template <class T>
bool optional_member(const json& object, std::string_view command, std::string_view key, std::optional<T>& value,
                     std::string& error) {
  // Arguments that are no object, such as an array, count as having no members, so a required
  // member is then reported as missing by the caller.
  if (!object.is_object()) return true;
  auto found = object.find(key);
  // An explicit null means the same as leaving the member out; `value` keeps what it had.
  if (found == object.end() || found->is_null()) return true;
  // Only strings and booleans are recognised. With another T this stays false and a member that is
  // present would be refused, so a new type needs its own line here.
  bool type_ok = false;
  if constexpr (std::is_same_v<T, std::string>) type_ok = found->is_string();
  if constexpr (std::is_same_v<T, bool>) type_ok = found->is_boolean();
  if (!type_ok) {
    error = invalid_args_text(command, key, std::string("invalid type: ") + found->type_name());
    return false;
  }
  value = found->get<T>();
  return true;
}

// Shared by the message and confirm dialogs. On false, `error` holds the text for the page and
// `options` has not been touched.
bool read_message_options(const json& arguments, std::string_view command, const std::string& default_title,
                          MessageOptions& options, std::string& error) {
  std::optional<std::string> message, title, kind;
  if (!optional_member(arguments, command, "message", message, error) ||
      !optional_member(arguments, command, "title", title, error) ||
      !optional_member(arguments, command, "kind", kind, error)) {
    return false;
  }
  if (!message) {
    error = invalid_args_text(command, "message", missing_key_text(command, "message"));
    return false;
  }
  options.message = std::move(*message);
  // An empty title is treated like a missing one, which keeps MessageOptions::title filled as long
  // as the product name is.
  options.title = title && !title->empty() ? std::move(*title) : default_title;
  options.kind = MessageKind::info;
  // An absent optional equals no string, so a missing kind stays info, and so does an unknown one
  // such as "question".
  if (kind == "warning") options.kind = MessageKind::warning;
  if (kind == "error") options.kind = MessageKind::error;
  return true;
}

// What a built-in handler gets: the window's native side, the product name (the default dialog
// title), the command part of the name ("close" of "plugin:window|close") and the arguments.
struct BuiltinCall {
  // The members refer to data owned by the Bridge and the PageCall, so a handler must not keep
  // them beyond its run.
  NativeUi& ui;
  const std::string& product_name;
  std::string_view command;
  const json& arguments;
};

// The "label" a window command may carry must name our one window.
std::optional<Answer> check_window_label(const json& arguments, std::string_view command) {
  // A missing or null label passes. An empty result means the call may go on; a filled one is the
  // failure to answer with.
  std::optional<std::string> label;
  std::string error;
  if (!optional_member(arguments, command, "label", label, error)) return failure(error);
  if (label && *label != kWindowLabel) return failure("window not found");
  return std::nullopt;
}

Answer open_dialog(const BuiltinCall& call) {
  const json& arguments = call.arguments;
  // The contains test matters because operator[] on a const object requires the key to exist. An
  // "options" of null ends up as all defaults through optional_member.
  json options = arguments.is_object() && arguments.contains("options") ? arguments["options"] : json::object();
  OpenDialogOptions open;
  std::optional<bool> directory, multiple;
  std::string error;
  if (!optional_member(options, call.command, "directory", directory, error) ||
      !optional_member(options, call.command, "multiple", multiple, error) ||
      !optional_member(options, call.command, "defaultPath", open.default_path, error) ||
      !optional_member(options, call.command, "title", open.title, error)) {
    return failure(error);
  }
  open.directory = directory.value_or(false);
  open.multiple = multiple.value_or(false);
  std::optional<std::vector<std::string>> chosen = call.ui.open_dialog(open);
  if (!chosen || chosen->empty()) return kDone;
  // The shape follows what the page asked for, not how many paths were chosen: one path gives
  // ["/a"] with multiple set and "/a" without.
  if (open.multiple) return json(*chosen);
  return json(chosen->front());
}

Answer message_dialog(const BuiltinCall& call) {
  MessageOptions options;
  std::string error;
  if (!read_message_options(call.arguments, call.command, call.product_name, options, error)) return failure(error);
  call.ui.message_dialog(options);
  return kDone;
}

Answer confirm_dialog(const BuiltinCall& call) {
  MessageOptions options;
  std::string error;
  if (!read_message_options(call.arguments, call.command, call.product_name, options, error)) return failure(error);
  return json(call.ui.confirm_dialog(options));
}

// The scope check comes before the system sees the address, so a refused one never reaches
// NativeUi::open_url. A failure to open passes its own error on to the page.
Answer open_url(const BuiltinCall& call) {
  std::optional<std::string> url;
  std::string error;
  if (!optional_member(call.arguments, call.command, "url", url, error)) return failure(error);
  if (!url) return failure(invalid_args_text(call.command, "url", missing_key_text(call.command, "url")));
  if (!url_in_opener_scope(*url)) return failure("Not allowed to open url " + *url);
  Status opened = call.ui.open_url(*url);
  if (!opened) return opened.error();
  return kDone;
}

// A window built-in: one act of the window, nothing to answer.
template <void (NativeUi::*act)()>
Answer window_action(const BuiltinCall& call) {
  (call.ui.*act)();
  return kDone;
}

}  // namespace

// Stands outside the unnamed namespace because the header declares it for CallRoute::handler,
// which points into the static table below and so stays valid.
struct BuiltinCommand {
  std::string_view name;
  // Acts on the window at once and never waits for the user.
  bool window_gesture;
  // A plain function pointer keeps the table constexpr; window_action therefore takes its NativeUi
  // method as a template argument instead of capturing it.
  Answer (*run)(const BuiltinCall& call);
};

namespace {

// The built-in commands this shell offers. A granted name missing here is answered "not found".
constexpr std::array kBuiltins = {
    BuiltinCommand{"plugin:window|close", false, window_action<&NativeUi::close_window>},
    BuiltinCommand{"plugin:window|minimize", true, window_action<&NativeUi::minimize_window>},
    BuiltinCommand{"plugin:window|start_dragging", true, window_action<&NativeUi::start_dragging>},
    BuiltinCommand{"plugin:window|internal_toggle_maximize", true, window_action<&NativeUi::toggle_maximize>},
    BuiltinCommand{"plugin:dialog|open", false, open_dialog},
    BuiltinCommand{"plugin:dialog|message", false, message_dialog},
    BuiltinCommand{"plugin:dialog|confirm", false, confirm_dialog},
    BuiltinCommand{"plugin:opener|open_url", false, open_url},
};

}  // namespace

// "plugin:dialog|open" gives family "dialog", command "open" and a handler. "plugin:x" without a
// bar is still a built-in, but with both parts empty and no handler. A name without the prefix
// keeps the default route.
CallRoute CallRoute::of(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  CallRoute route;
  if (name.substr(0, kPrefix.size()) != kPrefix) return route;
  route.builtin = true;
  const std::string_view rest = name.substr(kPrefix.size());
  if (std::size_t bar = rest.find('|'); bar != std::string_view::npos) {
    route.family = rest.substr(0, bar);
    route.command = rest.substr(bar + 1);
  }
  for (const BuiltinCommand& builtin : kBuiltins) {
    // The whole name is compared, so the match does not depend on how the name was split above.
    if (builtin.name == name) route.handler = &builtin;
  }
  route.window_gesture = route.handler && route.handler->window_gesture;
  return route;
}

bool url_in_opener_scope(std::string_view url) {
  std::size_t colon = url.find(':');
  // Without a colon, or with nothing before it, there is no scheme to judge.
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    // Lowers ASCII letters only, independent of the locale, so "HTTPS" matches "https".
    scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (scheme == "mailto" || scheme == "tel") return true;
  if (scheme == "http" || scheme == "https") return url.substr(colon + 1, 2) == "//" && url.size() > colon + 3;
  return false;
}

// The handler captures `platform` by reference, so it must outlive this Bridge, as must `ui`.
Bridge::Bridge(NativeUi& ui, std::string call_key, std::string origin, std::string product_name, Platform& platform)
    : Bridge(ui, std::move(call_key), std::move(origin), std::move(product_name),
             [&platform](std::string_view name, const json& arguments, const CommandEvents& events) {
               return dispatch_command(name, arguments, platform, events);
             }) {}

Bridge::Bridge(NativeUi& ui, std::string call_key, std::string origin, std::string product_name,
               CommandHandler commands)
    : ui_(ui),
      call_key_(std::move(call_key)),
      origin_(std::move(origin)),
      product_name_(std::move(product_name)),
      commands_(std::move(commands)) {}

// The id goes back exactly as it was parsed, which lets the page match the reply to its call.
std::string Bridge::reply_text(const PageCall& call, const Answer& answer) {
  return json_text(json{{"id", call.id}, {"ok", answer.ok()}, {"value", reply_value(answer)}});
}

json Bridge::reply_value(const Answer& answer) { return answer.ok() ? answer.value() : json(answer.error().text); }

std::string Bridge::event_text(std::string_view event, const json& payload) {
  return json_text(json{{"event", event}, {"payload", payload}});
}

std::string Bridge::ping_text() { return json_text(json{{"ping", true}}); }

bool Bridge::is_pong(std::string_view message, const CallSource& source) const {
  if (!source.main_frame || source.origin != origin_) return false;
  // With exceptions turned off, a malformed text yields a discarded value, which the object test
  // then rejects.
  const json pong = json::parse(message, nullptr, false);
  if (!pong.is_object()) return false;
  const auto flag = pong.find("pong");
  const auto key = pong.find("key");
  // The order matters: get_ref throws on a value that is not a string, so is_string comes first.
  // The flag must be the boolean true; 1 does not pass.
  return flag != pong.end() && *flag == true && key != pong.end() && key->is_string() &&
         same_key(key->get_ref<const std::string&>(), call_key_);
}

std::optional<PageCall> Bridge::accept(std::string_view message, const CallSource& source) const {
  if (!source.main_frame || source.origin != origin_) return std::nullopt;
  json call = json::parse(message, nullptr, false);
  if (call.is_discarded() || !call.is_object()) return std::nullopt;
  auto id = call.find("id");
  auto name = call.find("cmd");
  auto key = call.find("key");
  // Each refusal gives the same empty result, so the caller cannot tell a wrong key from a
  // malformed message.
  if (id == call.end() || !id->is_number() || name == call.end() || !name->is_string() || key == call.end() ||
      !key->is_string() || !same_key(key->get_ref<const std::string&>(), call_key_)) {
    return std::nullopt;
  }
  PageCall accepted{*id, name->get<std::string>(), json::object(), CallRoute::of(name->get_ref<const std::string&>())};
  // Missing or null args become an empty object; other types pass through for the handler to
  // judge.
  if (auto args = call.find("args"); args != call.end() && !args->is_null()) accepted.arguments = std::move(*args);
  return accepted;
}

// Skips the checks of accept and has no id, so a reply built from such a call would carry null
// there.
Answer Bridge::call(std::string_view name, const json& arguments, const CommandEvents& events) {
  return call(PageCall{nullptr, std::string(name), arguments, CallRoute::of(name)}, events);
}

Answer Bridge::call(const PageCall& call, const CommandEvents& events) {
  if (call.route.builtin) {
    // Permission is tested before the handler, so an ungranted name gets this text whether or not
    // the table has it.
    if (!is_permitted(call.name)) return failure("Command " + call.name + " not allowed by ACL");
    return call_builtin(call);
  }
  // Three outcomes: no result for an unknown name, a result holding an error, or a value.
  std::optional<CommandResult> result = commands_(call.name, call.arguments, events);
  if (!result) return failure(command_not_found_text(call.name));
  if (!result->ok()) return result->error();
  return json(std::move(result->value()));
}

Answer Bridge::call_builtin(const PageCall& call) {
  const CallRoute& route = call.route;
  // Every window command names its window first, offered here or not.
  if (route.family == "window") {
    // A wrong label is answered before a missing handler is.
    if (std::optional<Answer> wrong = check_window_label(call.arguments, route.command)) return *wrong;
  }
  if (!route.handler) return failure(command_not_found_text(call.name));
  // The handler may sit in a modal loop, so `call` must stay alive throughout; CallQueue passes a
  // copy because its entries can be cleared meanwhile.
  return route.handler->run(BuiltinCall{ui_, product_name_, route.command, call.arguments});
}

}  // namespace ventrel
