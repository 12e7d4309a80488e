#pragma once

// Pieces of the addresses the web views report: the origin the bridge's check compares (both
// windows), and the path the Windows window serves the page by.

#include <string>
#include <string_view>

namespace ventrel {

// "scheme://host[:port]" of an absolute address, without user information; "" when the address
// has no "scheme://" part.
std::string origin_of(std::string_view address);

// The path of an absolute address, still percent-encoded, without query or fragment; "/" when the
// address has none.
std::string path_of(std::string_view address);

}  // namespace ventrel
