// Prints the injected page script for the browser test: init_script_dump KEY ORIGIN TRANSPORT.
#include <cstdio>
#include <string>

#include "shell/scripts.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::string script = ventrel::page_init_script(argv[1], argv[2], argv[3]);
  std::fwrite(script.data(), 1, script.size(), stdout);
  return 0;
}
