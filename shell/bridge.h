#pragma once

// Carries a page call to its handler and the answer back.
//
// The injected call interface posts one JSON text per call:
//   {"id": <number>, "cmd": "<request name>", "args": {...}, "key": "<per-run call key>"}
// and expects one JSON text back:
//   {"id": <same number>, "ok": true|false, "value": <answer or error value>}
// A call is refused (no reply, nothing runs) unless it carries the call key and comes from the
// main frame of a page of our own origin.
//
// Routing, decided once from the name when a call is accepted (CallRoute): "plugin:<family>|<command>"
// names are checked against the permission set for our one window (kWindowLabel; "Command X not
// allowed by ACL"), then go to the built-in handlers ("Command X not found" for a granted command
// this shell does not offer); they run on the UI thread. Every other name goes to the command
// handler (dispatch_command; "Command X not found" when it is not one of ours), which CallQueue
// runs on its command thread.
//
// Besides replies, the shell sends the page event messages outside any call:
//   {"event": "<name>", "payload": <value>}
// and the window's ping (PageRecovery::watch), which the injected script answers by itself, at
// once, whenever the page's script runs; the page never sees either:
//   {"ping": true}          answered with          {"pong": true, "key": "<per-run call key>"}
// The answer is no call: it is recognised (is_pong) under the same checks as a call, and goes no
// further than the window.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/dispatch.h"
#include "platform/platform.h"
#include "platform/result.h"
#include "shell/backend.h"

namespace ventrel {

// 32 random bytes from the operating system's random source, as 64 lower-case hex digits.
// Aborts the process when the source fails: a guessable key is worse than no installer.
std::string new_call_key();

// Where a page message came from, as the backend established it (never as the page claims it).
struct CallSource {
  std::string origin;       // scheme://host[:port] of the sending document
  bool main_frame = false;  // sent by the window's top-level document
};

// A call's answer: the value for the page, or a failure message (the page receives its text).
using Answer = Result<nlohmann::json>;

struct BuiltinCommand;

// Where a call goes, read from its name once: built-in or command, and which built-in.
struct CallRoute {
  // "plugin:…": checked against the grant table and run on the UI thread; otherwise a command,
  // run on the command thread.
  bool builtin = false;
  // "window" and "close" of "plugin:window|close"; empty for a command or a name without "|".
  std::string family;
  std::string command;
  // The handler this shell offers under the name; none for a command or a built-in it lacks.
  const BuiltinCommand* handler = nullptr;
  // A built-in window gesture (minimise, drag, maximise): acts on the window at once and never
  // waits for the user.
  bool window_gesture = false;

  static CallRoute of(std::string_view name);
};

// A call that has passed the key and origin checks.
struct PageCall {
  nlohmann::json id;
  std::string name;
  nlohmann::json arguments;
  CallRoute route;
};

// The handler of the page's own (non-built-in) commands: dispatch_command over a platform, or a
// stand-in in tests. Nothing for a name that is not one of its commands.
using CommandHandler = std::function<std::optional<CommandResult>(
    std::string_view name, const nlohmann::json& arguments, const CommandEvents& events)>;

class Bridge {
 public:
  // `origin`: our page origin as the backend serves it, e.g. "ventrel://localhost".
  Bridge(NativeUi& ui, std::string call_key, std::string origin, std::string product_name,
         Platform& platform);
  Bridge(NativeUi& ui, std::string call_key, std::string origin, std::string product_name, CommandHandler commands);

  const std::string& call_key() const { return call_key_; }
  const std::string& origin() const { return origin_; }

  // The call a posted message carries, or nothing when it is refused (wrong or missing key,
  // foreign origin, sub-frame, not a call message). Runs nothing.
  std::optional<PageCall> accept(std::string_view message, const CallSource& source) const;

  // Whether `message` is the injected script's answer to the window's ping, from our page.
  bool is_pong(std::string_view message, const CallSource& source) const;

  // Runs one accepted call along its route and answers it. A built-in call must be made on the UI
  // thread; a command runs its body on the calling thread, reporting `events` as it goes.
  Answer call(const PageCall& call, const CommandEvents& events = {});
  // The same for a call given by name (tests, tools): routes it first.
  Answer call(std::string_view name, const nlohmann::json& arguments, const CommandEvents& events = {});

  // The texts that go back to the page: the reply to a call, an event.
  static std::string reply_text(const PageCall& call, const Answer& answer);
  // The "value" a reply carries: the answer's value, or its failure message as a JSON string.
  static nlohmann::json reply_value(const Answer& answer);
  static std::string event_text(std::string_view event, const nlohmann::json& payload);
  static std::string ping_text();

 private:
  Answer call_builtin(const PageCall& call);

  NativeUi& ui_;
  std::string call_key_;
  std::string origin_;
  std::string product_name_;
  CommandHandler commands_;
};

// True for the addresses plugin:opener|open_url may open: mailto:, tel:, http: and https:.
bool url_in_opener_scope(std::string_view url);

}  // namespace ventrel
