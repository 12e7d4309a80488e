#pragma once

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/payload.h"
#include "platform/platform.h"

namespace ventrel {

enum class DispatchOutcome { handled, not_handled };

// Takes exactly one answer: ok with the value, or not ok with the error value.
using Responder = std::function<void(bool ok, const nlohmann::json& value)>;

// What a body may report while it runs, besides its one answer. Called on the thread running the
// body.
struct CommandEvents {
  UnpackProgress unpack_progress;  // perform_install's unpacking
};

// Runs one of the five commands by name. A recognised name is answered through `respond` exactly
// once before this returns `handled`; any other name returns `not_handled` with no answer.
DispatchOutcome dispatch_command(std::string_view name, const nlohmann::json& arguments, const Responder& respond,
                                 Platform& platform = system_platform(), const CommandEvents& events = {});

}  // namespace ventrel
