// The entry point of a command-line program of ours on Windows (linked with -municode): the
// arguments as the C runtime splits the UTF-16 command line, in UTF-8, and stdout and stderr in
// binary mode so that UTF-8 output and "\n" reach the reader unchanged.

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/runtime.h"
#include "platform/win32/wide.h"

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(ventrel::from_wide(argv[i]));
  return ventrel::program_main(args);
}
