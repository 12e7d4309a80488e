#pragma once

// The stand-in platform's error texts from errno values.

#include "platform/result.h"

namespace ventrel {

// The current errno as a system error text.
Error errno_error();
Error errno_error(int code);

}  // namespace ventrel
