#pragma once

#include <string>
#include <string_view>

namespace ventrel {

// UTF-8 to UTF-16 for the Windows API.
std::wstring to_wide(std::string_view utf8);

// UTF-16 from the system to UTF-8; unpaired surrogates become U+FFFD.
std::string from_wide(std::wstring_view utf16);

}  // namespace ventrel
