#pragma once

// Functions of system DLLs that are not KnownDLLs (comctl32, dwmapi, ...). Importing them
// statically would let a DLL of the same name beside the exe, say in a Downloads folder, be loaded
// in their place; they are loaded from System32 by full search rule instead.

#include <windows.h>

namespace ventrel {

// The module, loaded from System32 only; nullptr when it cannot be loaded. Modules stay loaded
// for the life of the process.
HMODULE load_system_library(const wchar_t* name);

// The named export of a System32 DLL as a function pointer of type F, or nullptr.
template <class F>
F system_function(const wchar_t* library, const char* name) {
  HMODULE module = load_system_library(library);
  if (!module) return nullptr;
  // Through a generic function pointer type: GetProcAddress answers FARPROC whatever the export is.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace ventrel
