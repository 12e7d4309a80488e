#pragma once

// Functions of system DLLs resolved by name at run time: ones the import libraries do not offer or
// that older systems lack (never linked, so that the program still starts where one is missing),
// and those of DLLs that are not KnownDLLs (comctl32, dwmapi, shcore, rstrtmgr), which a static
// import would let a DLL of the same name beside the exe, say in a Downloads folder, replace.
// Either way a system DLL comes from System32 alone, and stays loaded for the life of the process.

#include <windows.h>

namespace ventrel::win32 {

// The system DLL `name`, loaded from System32 only; null when it cannot be loaded.
inline HMODULE system_module(const wchar_t* name) {
  return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// `name` in `module`; null where the module lacks it.
template <class Function>
Function module_function(HMODULE module, const char* name) {
  return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// `name` in the system DLL `module` (kernel32.dll, ntdll.dll, user32.dll, ...); null where the
// system lacks it.
template <class Function>
Function system_function(const wchar_t* module, const char* name) {
  return module_function<Function>(system_module(module), name);
}

// Wine's version ("8.0") when the program runs under Wine, which answers the Windows API from
// Linux and whose ntdll exports wine_get_version (Windows' does not); null on Windows.
inline const char* wine_version() {
  using WineGetVersion = const char*(__cdecl*)();
  static const auto get_version = system_function<WineGetVersion>(L"ntdll.dll", "wine_get_version");
  return get_version ? get_version() : nullptr;
}

inline bool running_on_wine() { return wine_version() != nullptr; }

}  // namespace ventrel::win32
