#pragma once

// The name an entry made inside an open folder is given (SystemPlatform::open_or_create_directory,
// create_file_in), declared apart so that the platform's tests can run its rule on a table of
// names.

#include <string>

#include "platform/result.h"

namespace ventrel::win32 {

// The name as the system would store it from a path: trailing dots and spaces go (as the path
// functions drop them), and a name those functions could not reach again (a device name, a
// stream, a character no file name may hold) is refused rather than made.
Result<std::wstring> stored_name(const std::string& utf8_name);

}  // namespace ventrel::win32
