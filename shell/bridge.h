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
// Routing: "plugin:<family>|<command>" names are checked against the permission set for the
// window "main" ("Command X not allowed by ACL"), then go to the built-in handlers ("Command X not
// found" for a granted command this shell does not offer). Every other name goes to
// dispatch_command, on the calling (UI) thread ("Command X not found" when it is not one of ours).

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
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

struct Answer {
  bool ok = false;
  nlohmann::json value;
};

class Bridge {
 public:
  // `origin`: our page origin as the backend serves it, e.g. "ventrel://localhost".
  Bridge(NativeUi& ui, std::string call_key, std::string origin, std::string product_name,
         Platform& platform = system_platform());

  const std::string& call_key() const { return call_key_; }
  const std::string& origin() const { return origin_; }

  // Handles one posted message. The reply text to hand back, or nothing when the call is refused
  // (wrong or missing key, foreign origin, sub-frame, not a call message).
  std::optional<std::string> handle_message(std::string_view message, const CallSource& source);

  // Routes one call that has passed the key and origin checks.
  Answer call(std::string_view name, const nlohmann::json& arguments);

 private:
  Answer call_builtin(std::string_view name, const nlohmann::json& arguments);

  NativeUi& ui_;
  std::string call_key_;
  std::string origin_;
  std::string product_name_;
  Platform& platform_;
};

// True for the addresses plugin:opener|open_url may open: mailto:, tel:, http: and https:.
bool url_in_opener_scope(std::string_view url);

}  // namespace ventrel
