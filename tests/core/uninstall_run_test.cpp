// Runs the uninstall script the way Windows does, with cmd, in folders whose names are not ASCII,
// beside decoy folders spelled the way a wrong code page would read those names; started from
// outside its folder (as the list of installed apps runs it) and from inside it (as Explorer runs a
// double-clicked script) and with delayed expansion on, with the Desktop moved elsewhere (as
// OneDrive's folder backup moves it); and copies of the script in folders that hold no
// installation, which must remove nothing. And in each state an install folder may be found in,
// those an interrupted update or a scanner leaves among them. Windows only: under Wine, with a
// PowerShell stand-in for the PowerShell steps (Wine's own does nothing).

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/uninstall.h"
#include "identity.h"
#include "platform/win32/wide.h"
#include "tests/support/test_platform.h"

namespace ventrel {
namespace {

// The folder's UTF-8 bytes read in code page `code_page`, as cmd reads a batch file.
std::string misread(const std::string& utf8, UINT code_page) {
  int length = MultiByteToWideChar(code_page, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(length, L'\0');
  MultiByteToWideChar(code_page, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return from_wide(wide);
}

bool key_exists(const std::string& subkey) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, to_wide(subkey).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

DWORD run_and_wait(const std::string& command_line, const std::string& working_folder) {
  std::wstring command = to_wide(command_line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      to_wide(working_folder).c_str(), &startup, &process)) {
    return GetLastError();
  }
  WaitForSingleObject(process.hProcess, 60000);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

// The current user's Desktop, as the shell finds it, moved to `folder` while it lives.
class MovedDesktop {
 public:
  explicit MovedDesktop(const std::string& folder) {
    RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr);
    DWORD size = sizeof(old_value_);
    had_value_ = RegQueryValueExW(key_, L"Desktop", nullptr, &old_type_, reinterpret_cast<BYTE*>(old_value_), &size) ==
                 ERROR_SUCCESS;
    old_size_ = size;
    const std::wstring value = to_wide(folder);
    set_ = RegSetValueExW(key_, L"Desktop", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  ~MovedDesktop() {
    if (had_value_) {
      RegSetValueExW(key_, L"Desktop", 0, old_type_, reinterpret_cast<const BYTE*>(old_value_), old_size_);
    } else {
      RegDeleteValueW(key_, L"Desktop");
    }
    RegCloseKey(key_);
  }
  bool set() const { return set_; }

 private:
  static constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  HKEY key_ = nullptr;
  bool had_value_ = false;
  bool set_ = false;
  DWORD old_type_ = REG_EXPAND_SZ;
  DWORD old_size_ = 0;
  wchar_t old_value_[MAX_PATH * 2] = {};
};

// What a run of the script touches besides its folder, kept inside the test's scratch folder: the
// PowerShell stand-in first on PATH, and every folder the script deletes links from, the Desktop
// the shell reports among them.
struct Surroundings {
  std::deque<testing::ScopedEnv> environment;
  std::optional<MovedDesktop> desktop;
  std::vector<std::string> links;  // where the installation's links lie
};

// `desktop` is where the shell's Desktop is moved to.
void surround(Surroundings& around, const testing::ScratchDir& scratch, const std::string& standin,
              const std::string& desktop) {
  Platform& platform = system_platform();
  std::string bin = scratch / "bin";
  ASSERT_TRUE(platform.create_directory(bin));
  std::string unix_standin = standin;
  for (char& c : unix_standin) c = c == '/' ? '\\' : c;
  ASSERT_TRUE(CopyFileW(to_wide("Z:" + unix_standin).c_str(), to_wide(bin + "\\powershell.exe").c_str(), FALSE));
  std::string old_path = platform.environment_variable("PATH").text;
  around.environment.emplace_back("PATH", (bin + ";" + old_path).c_str());
  const std::vector<std::pair<std::string, std::string>> link_folders = {
      {"USERPROFILE", "Desktop"},
      {"PUBLIC", "Desktop"},
      {"APPDATA", "Microsoft\\Windows\\Start Menu\\Programs"},
      {"ProgramData", "Microsoft\\Windows\\Start Menu\\Programs"},
  };
  for (const auto& [variable, below] : link_folders) {
    std::string root = scratch / variable;
    around.environment.emplace_back(variable, root.c_str());
    std::string folder = root + "\\" + below;
    ASSERT_TRUE(platform.create_directories(folder));
    around.links.push_back(folder + "\\" + identity::kLinkFileName);
  }
  ASSERT_TRUE(platform.create_directories(desktop));
  around.desktop.emplace(desktop);
  ASSERT_TRUE(around.desktop->set());
  around.links.push_back(desktop + "\\" + identity::kLinkFileName);
}

// As Windows runs the UninstallString, from `working_folder`.
DWORD run_script(const std::string& script, const std::string& working_folder, bool delayed = false) {
  const std::string cmd = delayed ? "cmd.exe /V:ON /c" : "cmd.exe /c";
  return run_and_wait(cmd + " \"\"" + script + "\"\"", working_folder);
}

// The script removes its folder from a process of its own that outlives it. The bound is for a hang
// only: Wine under load may take many seconds.
void wait_until_gone(const std::string& folder) {
  Platform& platform = system_platform();
  for (int i = 0; i < 3000 && platform.entry_kind(folder) != EntryKind::missing; ++i) platform.sleep_ms(100);
}

TEST(UninstallScriptRun, RemovesExactlyItsOwnInstallationAndNothingElsewhere) {
  const char* standin = std::getenv("VENTREL_POWERSHELL_STANDIN");
  if (!standin) GTEST_SKIP() << "VENTREL_POWERSHELL_STANDIN (set by ctest) names the PowerShell stand-in";
  Platform& platform = system_platform();
  testing::ScratchDir scratch;

  // The Desktop the shell reports lies elsewhere, under a name that no code page but Unicode spells.
  Surroundings around;
  ASSERT_NO_FATAL_FAILURE(surround(around, scratch, standin, scratch / "OneDrive - 公司/桌面"));
  const std::vector<std::string>& links = around.links;

  struct Start {
    const char* name;
    bool inside;   // in the script's own folder, as Explorer starts a double-clicked script
    bool delayed;  // delayed expansion on, as a registry value turns it on for every cmd on some machines
  };
  const Start starts[] = {{"from the list of installed apps", false, false},
                          {"double-clicked", true, false},
                          {"with delayed expansion on", false, true}};
  // As Windows runs the UninstallString, in the working folder of the way it is started.
  auto run_in = [&](const Start& start, const std::string& script, const std::string& folder) {
    return run_script(script, start.inside ? folder : scratch.path(), start.delayed);
  };
  auto make_installation = [&](const std::string& folder) {
    ASSERT_TRUE(platform.create_directories(folder + "\\" + identity::kReleaseFolder));
    testing::write_all(folder + "\\" + identity::kReleaseFolder + "\\" + identity::kExecutable, "program");
  };
  for (const Start& start : starts) {
    for (const std::string name : {"安装 目录", "应用😀 (x86)", "a&b^c!"}) {
      SCOPED_TRACE(start.name);
      std::string parent = scratch / name;
      std::string folder = parent + "\\" + identity::kFolderName;
      const std::string executable = folder + "\\" + identity::kReleaseFolder + "\\" + identity::kExecutable;
      make_installation(folder);
      HeldRetry retry(platform);
      Result<std::string> script = write_uninstall_script(platform, folder, retry);
      ASSERT_TRUE(script) << script.error().text;
      std::vector<std::string> decoys;
      for (UINT code_page : {GetOEMCP(), GetACP(), 437u, 1252u}) {
        std::string decoy = misread(folder, code_page);
        if (decoy == folder || !platform.create_directories(decoy)) continue;
        testing::write_all(decoy + "\\keep.txt", "decoy");
        decoys.push_back(decoy);
      }
      // An ASCII name reads the same in every code page; there, & ^ ! must reach TARGET_DIR as they are.
      if (name[0] != 'a') { ASSERT_FALSE(decoys.empty()); }
      // With delayed expansion a `!` goes, and Windows' cmd drops the carets of that line too:
      // installations in those places would pass the script's own check.
      if (name.find('!') != std::string::npos) {
        std::string without = name, without_carets;
        without.erase(std::remove(without.begin(), without.end(), '!'), without.end());
        std::remove_copy(without.begin(), without.end(), std::back_inserter(without_carets), '^');
        for (const std::string& misread_name : {without, without_carets}) {
          std::string decoy = scratch / misread_name + "\\" + identity::kFolderName;
          make_installation(decoy);
          testing::write_all(decoy + "\\keep.txt", "decoy");
          decoys.push_back(decoy);
        }
      }
      for (const std::string& link : links) testing::write_all(link, "link");
      Status registered = register_uninstall_entry(platform, folder, executable, *script, "v1");
      ASSERT_TRUE(registered) << registered.error().text;

      // Copies of the script where no installation is: a folder of the user's holding a program
      // of that name, and one named as the install folder is without the program. Each removes
      // nothing, not even the installation's links and entry.
      const std::string not_installations[] = {parent + "\\我的文件 " + identity::kFolderName,
                                               parent + "\\other\\" + identity::kFolderName};
      make_installation(not_installations[0]);
      ASSERT_TRUE(platform.create_directories(not_installations[1] + "\\" + identity::kReleaseFolder));
      for (const std::string& other : not_installations) {
        SCOPED_TRACE(other);
        testing::write_all(other + "\\keep.txt", "mine");
        Result<std::string> copy = write_uninstall_script(platform, other, retry);
        ASSERT_TRUE(copy) << copy.error().text;
        EXPECT_EQ(run_in(start, *copy, other), 1u);
        for (const std::string& link : links) EXPECT_EQ(platform.entry_kind(link), EntryKind::file) << link;
        EXPECT_TRUE(key_exists(identity::kUninstallKey));
      }

      EXPECT_EQ(run_in(start, *script, folder), 0u) << name;
      wait_until_gone(folder);

      EXPECT_EQ(platform.entry_kind(folder), EntryKind::missing) << name;
      EXPECT_EQ(platform.entry_kind(parent), EntryKind::directory) << name;
      for (const std::string& decoy : decoys) EXPECT_EQ(testing::read_all(decoy + "\\keep.txt"), "decoy") << decoy;
      for (const std::string& other : not_installations) {
        EXPECT_EQ(testing::read_all(other + "\\keep.txt"), "mine") << other;
        EXPECT_EQ(platform.entry_kind(other + "\\uninstall.bat"), EntryKind::file) << other;
      }
      EXPECT_EQ(testing::read_all(not_installations[0] + "\\" + identity::kReleaseFolder + "\\" + identity::kExecutable),
                "program");
      for (const std::string& link : links) EXPECT_EQ(platform.entry_kind(link), EntryKind::missing) << link;
      EXPECT_FALSE(key_exists(identity::kUninstallKey)) << name;
    }
  }
}

// Everything below `folder`: each folder as "name/", each file as "name=content".
std::vector<std::string> tree(const std::string& folder, const std::string& below = "") {
  Platform& platform = system_platform();
  std::vector<std::string> entries;
  Result<std::vector<std::string>> names = platform.list_directory(folder);
  if (!names) return {"unreadable: " + names.error().text};
  std::sort(names->begin(), names->end());
  for (const std::string& name : *names) {
    const std::string path = folder + "\\" + name;
    if (platform.entry_kind(path) == EntryKind::directory) {
      entries.push_back(below + name + "/");
      std::vector<std::string> inner = tree(path, below + name + "/");
      entries.insert(entries.end(), inner.begin(), inner.end());
    } else {
      entries.push_back(below + name + "=" + testing::read_all(path));
    }
  }
  return entries;
}

// The states an install folder can be in, each with the script the installer writes run in it:
// the ones an interrupted update or a scanner leaves are installations, the rest are not and keep
// everything, the installation's links and entry included.
TEST(UninstallScriptRun, RemovesTheFolderInEveryStateAnUpdateLeavesAndNoOtherFolder) {
  const char* standin = std::getenv("VENTREL_POWERSHELL_STANDIN");
  if (!standin) GTEST_SKIP() << "VENTREL_POWERSHELL_STANDIN (set by ctest) names the PowerShell stand-in";
  Platform& platform = system_platform();
  testing::ScratchDir scratch;
  Surroundings around;
  ASSERT_NO_FATAL_FAILURE(surround(around, scratch, standin, scratch / "desktop"));

  const std::string folder_name = identity::kFolderName;
  const std::string release = identity::kReleaseFolder;
  const std::string program = release + "/" + identity::kExecutable;
  std::string upper_name = folder_name;
  for (char& c : upper_name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string what;
    std::string folder_name;          // of the folder the script lies in
    std::vector<std::string> entries;  // below it: "path/" a folder, "path" a file
    bool removes;
    std::string script_name = kUninstallScriptName;
  };
  const Case cases[] = {
      {"the release folder whole", folder_name, {program, release + "/data.txt"}, true},
      {"its name in other letter case", upper_name, {program}, true},
      {"an update stopped with the version moved into its slot", folder_name,
       {release + ".ventrel/made-by-ventrel", release + ".ventrel/old-1/" + program}, true},
      {"the main program quarantined beside a work folder of another name", folder_name,
       {release + "/data.txt", release + ".ventrel-3/made-by-ventrel", release + ".ventrel-3/2/"}, true},
      {"the last of the work folder names, no release folder", folder_name,
       {release + ".ventrel-4/made-by-ventrel", release + ".ventrel-4/ready-2/" + program}, true},
      {"a release folder without the main program and no work folder", folder_name, {release + "/data.txt"}, false},
      {"a folder under a work folder's name without the marker", folder_name,
       {release + "/data.txt", release + ".ventrel/old-1/" + program}, false},
      {"the marker a folder", folder_name,
       {release + ".ventrel/made-by-ventrel/", release + ".ventrel/old-1/" + program}, false},
      {"a marked folder past the installer's names", folder_name,
       {release + ".ventrel-5/made-by-ventrel", release + ".ventrel-5/old-1/" + program}, false},
      {"a folder of another name", folder_name + " backup", {program}, false},
      {"the script copied under another name", folder_name, {program}, false, "remove.bat"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string parent = scratch / ("case " + std::to_string(++number));
    const std::string folder = parent + "\\" + c.folder_name;
    ASSERT_TRUE(platform.create_directories(folder));
    for (std::string entry : c.entries) {
      std::replace(entry.begin(), entry.end(), '/', '\\');
      const std::string path = folder + "\\" + entry;
      if (path.back() == '\\') {
        ASSERT_TRUE(platform.create_directories(path.substr(0, path.size() - 1)));
      } else {
        ASSERT_TRUE(platform.create_directories(path.substr(0, path.rfind('\\'))));
        testing::write_all(path, "file " + entry);
      }
    }
    HeldRetry retry(platform);
    Result<std::string> written = write_uninstall_script(platform, folder, retry);
    ASSERT_TRUE(written) << written.error().text;
    const std::string script = folder + "\\" + c.script_name;
    if (script != *written) { ASSERT_TRUE(platform.rename_entry(*written, script)); }
    for (const std::string& link : around.links) testing::write_all(link, "link");
    const std::string executable = folder + "\\" + release + "\\" + identity::kExecutable;
    Status registered = register_uninstall_entry(platform, folder, executable, script, "v1");
    ASSERT_TRUE(registered) << registered.error().text;
    const std::vector<std::string> before = tree(folder);

    const DWORD status = run_script(script, scratch.path());
    EXPECT_EQ(status, c.removes ? 0u : 1u);
    if (c.removes) {
      if (status == 0) wait_until_gone(folder);
      EXPECT_EQ(platform.entry_kind(folder), EntryKind::missing);
      EXPECT_EQ(platform.entry_kind(parent), EntryKind::directory);
      for (const std::string& link : around.links) EXPECT_EQ(platform.entry_kind(link), EntryKind::missing) << link;
      EXPECT_FALSE(key_exists(identity::kUninstallKey));
    } else {
      EXPECT_EQ(tree(folder), before);
      for (const std::string& link : around.links) EXPECT_EQ(platform.entry_kind(link), EntryKind::file) << link;
      EXPECT_TRUE(key_exists(identity::kUninstallKey));
    }
  }
}

}  // namespace
}  // namespace ventrel
