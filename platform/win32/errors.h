#pragma once

// The platform's error texts from Windows error codes.

#include <windows.h>

#include "platform/result.h"

namespace ventrel {

// The calling thread's last error, and any Windows error code, as the system's message with
// " (os error N)" appended (system_error_text).
Error last_error();
Error win32_error(DWORD code);

}  // namespace ventrel
