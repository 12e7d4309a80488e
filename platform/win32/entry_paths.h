#pragma once

// Paths of entries as the Windows file code hands them to the system: the long form of one entry,
// and the folder above it.

#include <optional>
#include <string>

namespace ventrel::win32 {

// The long form (to_long_path) without trailing separators, except the one of a drive root:
// "\\?\C:" would name the volume rather than its root folder.
std::wstring entry_path(const std::string& path);

// The folder that holds the entry at `path`, in the same form (no trailing separator but a drive
// root's); nothing where `path` is a root or "\\?\" itself.
std::optional<std::wstring> parent_folder(const std::wstring& path);

// The last name of `path`, as written there.
std::wstring last_name(const std::wstring& path);

}  // namespace ventrel::win32
