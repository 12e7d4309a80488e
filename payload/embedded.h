#pragma once

#include <string_view>

namespace ventrel {

// The application payload: one xz stream holding the tar of the release folder, linked into the
// program at build time. Never copied, never written out whole.
std::string_view embedded_payload();

// The application's manifest text (UTF-8).
std::string_view embedded_manifest();

}  // namespace ventrel
