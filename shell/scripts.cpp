/*
 * Fills the embedded script's placeholders: origin and key as quoted JSON strings, the transport
 * as raw JavaScript.
 */
#include "shell/scripts.h"

#include <nlohmann/json.hpp>

namespace ventrel {

namespace {

// Replaces the first occurrence only; the placeholder must be present, or `text.replace` throws.
void replace(std::string& text, std::string_view placeholder, std::string_view value) {
  text.replace(text.find(placeholder), placeholder.size(), value);
}

}  // namespace

std::string page_init_script(std::string_view call_key, std::string_view origin, std::string_view transport) {
  std::string script(init_script_source());
  replace(script, "__ORIGIN__", nlohmann::json(std::string(origin)).dump());
  replace(script, "__KEY__", nlohmann::json(std::string(call_key)).dump());
  replace(script, "__TRANSPORT__", transport);
  return script;
}

}  // namespace ventrel
