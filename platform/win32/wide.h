#pragma once

#include <string>
#include <string_view>

namespace ventrel {

// UTF-8 to UTF-16 for the Windows API.
std::wstring to_wide(std::string_view utf8);

// UTF-16 from the system to UTF-8; unpaired surrogates become U+FFFD.
std::string from_wide(std::wstring_view utf16);

// A path in the form the file functions take at any length: made full against the current
// folder and normalised as those functions would do it themselves ('/' becomes '\', "." and ".."
// are taken out, trailing dots and blanks of a name dropped), then given the "\\?\" prefix
// ("\\?\UNC\" for "\\server\share\..."), which turns that normalisation and the length limit
// off. Paths already in a "\\?\" or "\\.\" form are passed on as they are.
std::wstring to_long_path(std::string_view utf8);

// A path the system answered in "\\?\" form, written the usual way ("C:\...", "\\server\...").
std::wstring without_long_prefix(std::wstring_view path);

}  // namespace ventrel
