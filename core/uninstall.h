#pragma once

// What makes an install removable from Windows' list of installed apps: the uninstall script in
// the install folder and the current user's Uninstall key that runs it.

#include <string>

#include "core/held_retry.h"
#include "platform/platform.h"

namespace ventrel {

inline constexpr char kUninstallScriptName[] = "uninstall.bat";

// The script's whole text, the same for every install folder: ASCII, CR LF line ends. It removes
// the folder it lies in, the links and the Uninstall key, once it has found that folder to be an
// installation (named as the install folder is, holding the script as kUninstallScriptName and
// either the main program or a marked work folder of the installer's); anywhere else it removes
// nothing and ends with exit code 1.
std::string uninstall_script_text();

// Writes the script into `install_folder` (beside, then renamed over an earlier one) and answers
// its path; the error is the system error text of the write. The rename waits within `retry`.
Result<std::string> write_uninstall_script(Platform& platform, const std::string& install_folder, HeldRetry& retry);

// Creates or opens the Uninstall key and writes its nine values in order; the first failure ends
// it with its full message. Values of other names under the key are left alone.
Status register_uninstall_entry(Platform& platform, const std::string& install_folder,
                                const std::string& executable, const std::string& script,
                                const std::string& version);
// The same, with the version of the application carried in this installer.
Status register_uninstall_entry(Platform& platform, const std::string& install_folder,
                                const std::string& executable, const std::string& script);

}  // namespace ventrel
