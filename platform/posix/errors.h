#pragma once

// What the stand-in platform's parts share beyond the platform class (platform/system_platform.h).

#include <string>

#include "platform/result.h"

namespace ventrel {

// The current errno as a system error text.
Error errno_error();
Error errno_error(int code);

// Where the stand-in keeps the socket for the pipe named `pipe_name` (`\\.\pipe\NAME`).
std::string pipe_socket_path(const std::string& pipe_name);

}  // namespace ventrel
