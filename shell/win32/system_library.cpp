/*
 * Limits a DLL search to System32, whatever lies beside the exe.
 */
#include "shell/win32/system_library.h"

namespace ventrel {

HMODULE load_system_library(const wchar_t* name) {
  return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace ventrel
