// ventrel-setup.exe: the installer program on Windows.

#include <windows.h>

#include "shell/app.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything loads a DLL by name: only System32, never the exe's folder, which for a download
  // is the Downloads folder. The WebView2 runtime's DLL alone also finds its own folder's DLLs
  // (LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR where it is loaded).
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
  std::unique_ptr<ventrel::Backend> backend = ventrel::make_backend();
  return ventrel::run_installer(*backend, ventrel::system_platform());
}
