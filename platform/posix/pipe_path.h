#pragma once

// The stand-in's named pipes are Unix-domain sockets: where the one for a pipe name lives, for the
// platform's send_to_pipe (process.cpp) and for the server side (the sample application, tests).

#include <string>

namespace ventrel {

// Where the stand-in keeps the socket for the pipe named `pipe_name` (`\\.\pipe\NAME`).
std::string pipe_socket_path(const std::string& pipe_name);

}  // namespace ventrel
