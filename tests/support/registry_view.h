#pragma once

// What a test sees of a key under HKEY_CURRENT_USER after the code under test wrote it: the real
// registry on Windows; elsewhere the stand-in registry's .reg file under the local app data folder
// the test gave the platform.

#include <optional>
#include <string>
#include <vector>

namespace ventrel::testing {

// The stand-in registry's file for `subkey` (backslash-separated) under `local_app_data`.
std::string registry_file(const std::string& local_app_data, const std::string& subkey);

// The key's values as name=text for strings and name=dword:N for numbers, in the store's order
// (Wine's registry keeps them sorted, the stand-in in the order of their first writing). Empty
// when the key is not there. On Windows a string's data must be its text and exactly one NUL.
std::vector<std::string> registry_values(const std::string& local_app_data, const std::string& subkey);

// One string value, or nothing when the key or the value is not there.
std::optional<std::string> registry_string(const std::string& local_app_data, const std::string& subkey,
                                           const std::string& name);

}  // namespace ventrel::testing
