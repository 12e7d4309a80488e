// ventrel-setup.exe: the installer program on Windows.

#include <windows.h>

#include "shell/app.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything loads a DLL by name: only System32 and folders added on purpose (the WebView2
  // runtime's own), never the exe's folder, which for a download is the Downloads folder.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
  std::unique_ptr<ventrel::Backend> backend = ventrel::make_backend();
  return ventrel::run_installer(*backend);
}
