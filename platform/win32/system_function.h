#pragma once

// A function the import libraries do not offer, or that older systems lack, resolved by name in a
// module: never linked, so that the program still starts where the function is missing.

#include <windows.h>

namespace ventrel::win32 {

// `name` in `module`; null where the module lacks it.
template <class Function>
Function module_function(HMODULE module, const char* name) {
  return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// `name` in a module the process has loaded already (kernel32.dll, ntdll.dll); null where the
// system lacks it.
template <class Function>
Function system_function(const wchar_t* module, const char* name) {
  return module_function<Function>(GetModuleHandleW(module), name);
}

}  // namespace ventrel::win32
