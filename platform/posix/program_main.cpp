// The entry point of a command-line program of ours on the host build: its arguments are bytes,
// taken as UTF-8.

#include "platform/runtime.h"

int main(int argc, char** argv) { return ventrel::program_main(std::vector<std::string>(argv, argv + argc)); }
