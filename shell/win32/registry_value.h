#pragma once

// Reading one registry value as text, for the settings the window follows (the runtime's records
// and policies, the user's colour mode), which store a number or a text as they please.

#include <windows.h>

#include <optional>
#include <string>

namespace ventrel {

// The value `name` of `key` under `root` (in the registry view `view`: KEY_WOW64_32KEY,
// KEY_WOW64_64KEY or 0 for the process's own): a string as it is, a DWORD in decimal; nothing when
// the key or value is missing, empty or of another type.
std::optional<std::wstring> read_registry_value(HKEY root, REGSAM view, const std::wstring& key, const wchar_t* name);

}  // namespace ventrel
