#include "core/uninstall.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/paths.h"
#include "core/payload.h"
#include "core/replace_file.h"
#include "core/work_folder.h"
#include "identity.h"

namespace ventrel {

namespace {

// The script names no folder: it takes its own from where it lies (%~dp0, which ends with a
// backslash that the folder lines drop). cmd reads a batch file's bytes in a code page of its
// choosing (Wine's ignores `chcp 65001` for the file it is reading), so a non-ASCII folder written
// into the script could reach TARGET_DIR spelled as another folder, which the last step would then
// delete. %~dp0 comes from the command line in full Unicode, and the script stays pure ASCII.
// Delayed expansion is off for the script's lines: some machines turn it on for every cmd (a
// registry value), and then a `!` in the folder's name is read as part of a variable, so that
// TARGET_DIR names another folder.
// The application's names in these lines are plain ASCII (cmake/identity.cmake refuses quotes, %,
// ^, & and the like, and takes only ASCII for the names written here), so they go in as they are.
constexpr std::string_view kLinesBeforeFolder[] = {
    R"(@echo off)",
    R"(setlocal DisableDelayedExpansion)",
    R"(chcp 65001 >nul)",
};
constexpr std::string_view kFolderLines[] = {
    R"(set "TARGET_DIR=%~dp0")",
    R"(set "TARGET_DIR=%TARGET_DIR:~0,-1%")",
};

// A copy of the script in a folder of the user's would delete that folder with everything in it,
// and the installation's links and entry besides. So before anything is touched, the folder must
// be one the installer makes: named as the install folder is (compared as Windows compares
// names), holding this script under the name the installer gives it, and holding a version of the
// application. That is the main program where the installer puts it, or else one of the
// installer's marked work folders: an update stopped midway leaves the version there with no
// release folder, and a scanner may have taken the main program away. Anything else ends the
// script with nothing removed.
// `if exist` answers for a folder as well: a file is a name that exists while the name with `\*`
// added does not (a folder always holds a match for it, its `.`). A name with only a backslash
// added would not do: Wine's cmd finds a file under that name.
std::vector<std::string> installation_check_lines() {
  const std::string folder = R"(%TARGET_DIR%\)";
  auto quoted = [](const std::string& path) { return "\"" + path + "\""; };
  auto if_file = [&quoted](const std::string& path) {
    return "if exist " + quoted(path) + " if not exist " + quoted(path + "\\*");
  };
  const std::string script = folder + kUninstallScriptName;
  std::vector<std::string> lines = {
      R"(for %%I in ("%TARGET_DIR%") do set "TARGET_NAME=%%~nxI")",
      std::string(R"(if /i not "%TARGET_NAME%"==")") + identity::kFolderName + R"(" goto not_installation)",
      "if not exist " + quoted(script) + " goto not_installation",
      "if exist " + quoted(script + "\\*") + " goto not_installation",
      "if exist " + quoted(folder + identity::kReleaseFolder + "\\" + identity::kExecutable) + " goto installation",
  };
  for (int i = 0; i < kWorkFolderNameCount; ++i) {
    lines.push_back(if_file(folder + work_folder_leaf_name(i) + "\\" + kMarkerName) + " goto installation");
  }
  lines.emplace_back("goto not_installation");
  lines.emplace_back(":installation");
  return lines;
}

std::vector<std::string> lines_after_check() {
  const std::string links_in[] = {R"(%USERPROFILE%\Desktop)", R"(%PUBLIC%\Desktop)",
                                  R"(%APPDATA%\Microsoft\Windows\Start Menu\Programs)",
                                  R"(%ProgramData%\Microsoft\Windows\Start Menu\Programs)"};
  std::vector<std::string> lines = {
      std::string(R"(powershell -NoProfile -Command "$pipe=')") + identity::kPipePath +
          R"('; try { $fs=[System.IO.File]::Open($pipe,[System.IO.FileMode]::Open,[System.IO.FileAccess]::ReadWrite); $bytes=[System.Text.Encoding]::UTF8.GetBytes('shutdown'); $fs.Write($bytes,0,$bytes.Length); $fs.Flush(); $fs.Close() } catch {}" >nul 2>&1)",
      R"(timeout /t 2 /nobreak >nul)",
      std::string("taskkill /IM ") + identity::kExecutable + " /F >nul 2>&1",
  };
  for (const std::string& folder : links_in) {
    lines.push_back("del /f /q \"" + folder + "\\" + identity::kLinkFileName + "\" >nul 2>&1");
  }
  // The Desktop the link was written to can lie elsewhere (OneDrive's folder backup moves it), and
  // its path may not survive cmd's code page: PowerShell asks the shell for it and deletes the link
  // there, the path staying Unicode throughout. File.Delete removes a file only (never a folder of
  // that name) and says nothing when there is none; a Desktop that does not exist answers "".
  lines.push_back(std::string(R"(powershell -NoProfile -Command "try { $desktop=[Environment]::GetFolderPath('Desktop'); if ($desktop) { [System.IO.File]::Delete([System.IO.Path]::Combine($desktop,')") +
                  identity::kLinkFileName + R"(')) } } catch {}" >nul 2>&1)");
  lines.push_back(std::string("reg delete \"HKCU\\") + identity::kUninstallKey + "\" /f >nul 2>&1");
  return lines;
}

// The folder goes from a process of its own that outlives the script. It starts in %TEMP%: one
// started as it is would inherit the working folder of the script (Explorer runs a double-clicked
// script inside its own folder), and Windows does not remove a folder that is a process's working
// folder.
constexpr std::string_view kRemovalLines[] = {
    R"(start "" /D "%TEMP%" powershell -NoProfile -WindowStyle Hidden -Command "$target=$env:TARGET_DIR; Start-Sleep -Seconds 2; for($i=0;$i -lt 30;$i++){ try { Remove-Item -LiteralPath $target -Recurse -Force -ErrorAction Stop; break } catch { Start-Sleep -Milliseconds 500 } }")",
    R"(exit /b 0)",
};

constexpr std::string_view kNotInstallationLines[] = {
    R"(:not_installation)",
    R"(echo Not an installation folder: nothing was removed. 1>&2)",
    R"(exit /b 1)",
};

constexpr std::string_view kLineEnd = "\r\n";

struct StringValue {
  const char* name;
  std::string data;
};

Error value_error(std::string_view name, const Error& error) {
  return Error{"写入注册表 " + std::string(name) + " 失败: " + error.text};
}

}  // namespace

std::string uninstall_script_text() {
  std::string text;
  auto add = [&text](std::string_view line) { (text += line) += kLineEnd; };
  for (std::string_view line : kLinesBeforeFolder) add(line);
  for (std::string_view line : kFolderLines) add(line);
  for (const std::string& line : installation_check_lines()) add(line);
  for (const std::string& line : lines_after_check()) add(line);
  for (std::string_view line : kRemovalLines) add(line);
  for (std::string_view line : kNotInstallationLines) add(line);
  return text;
}

Result<std::string> write_uninstall_script(Platform& platform, const std::string& install_folder, HeldRetry& retry) {
  std::string path = join_path(install_folder, kUninstallScriptName, platform.separator());
  Status written = replace_file(platform, path, uninstall_script_text(), retry);
  if (!written) return written.error();
  return path;
}

Status register_uninstall_entry(Platform& platform, const std::string& install_folder,
                                const std::string& executable, const std::string& script,
                                const std::string& version) {
  const std::string uninstall_command = "\"" + script + "\"";
  Result<std::unique_ptr<RegistryKey>> key = platform.create_registry_key(identity::kUninstallKey);
  if (!key) return Error{"创建卸载注册表项失败: " + key.error().text};

  // The key is closed when `key` goes out of scope, after the last write or the failing one.
  const StringValue strings[] = {
      {"DisplayName", identity::kDisplayName},
      {"DisplayVersion", version},
      {"Publisher", identity::kPublisher},
      {"InstallLocation", install_folder},
      {"DisplayIcon", executable},
      {"UninstallString", uninstall_command},
      {"QuietUninstallString", uninstall_command},
  };
  for (const StringValue& value : strings) {
    Status written = (*key)->set_string(value.name, value.data);
    if (!written) return value_error(value.name, written.error());
  }
  for (const char* name : {"NoModify", "NoRepair"}) {
    Status written = (*key)->set_dword(name, 1);
    if (!written) return value_error(name, written.error());
  }
  return {};
}

Status register_uninstall_entry(Platform& platform, const std::string& install_folder,
                                const std::string& executable, const std::string& script) {
  return register_uninstall_entry(platform, install_folder, executable, script, app_version_label());
}

}  // namespace ventrel
