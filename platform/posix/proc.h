#pragma once

// What the stand-in reads of a process from /proc, for the process query (process.cpp) and for
// naming who holds a file (holders.cpp).

#include <string>

namespace ventrel {

// The command name of process `pid` (/proc/PID/comm), or "" when it cannot be read.
std::string proc_command_name(const std::string& pid);

}  // namespace ventrel
