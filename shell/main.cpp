// ventrel-setup: the installer program.

#include "shell/app.h"

int main() {
  std::unique_ptr<ventrel::Backend> backend = ventrel::make_backend();
  return ventrel::run_installer(*backend, ventrel::system_platform());
}
