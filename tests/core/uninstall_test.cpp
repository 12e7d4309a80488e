#include "core/uninstall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/paths.h"
#include "core/payload.h"
#include "identity.h"
#include "platform/utf8.h"
#include "tests/support/registry_view.h"
#include "tests/support/test_platform.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>

#include "platform/win32/wide.h"
#endif

namespace ventrel {
namespace {

// --- the script ---------------------------------------------------------------------------------

// The script line by line, with the application's names from the identity. The Tovani build reads:
//   if /i not "%TARGET_NAME%"=="tovani" goto not_installation
//   if not exist "%TARGET_DIR%\uninstall.bat" goto not_installation
//   if exist "%TARGET_DIR%\uninstall.bat\*" goto not_installation
//   if exist "%TARGET_DIR%\Release\quillo.exe" goto installation
//   if exist "%TARGET_DIR%\Release.ventrel\made-by-ventrel" if not exist "%TARGET_DIR%\Release.ventrel\made-by-ventrel\*" goto installation
//   ... the same for Release.ventrel-2, -3 and -4
//   goto not_installation
//   :installation
//   powershell ... "$pipe='\\.\pipe\quillo_shutdown_signal'; ...
//   taskkill /IM quillo.exe /F >nul 2>&1
//   del /f /q "%USERPROFILE%\Desktop\Tovani.lnk" >nul 2>&1
//   ... [System.IO.Path]::Combine($desktop,'Tovani.lnk') ...
//   reg delete "HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tovani" /f >nul 2>&1
std::string expected_script() {
  // A std::string, so that `+` joins from here on. The names that follow a raw literal directly
  // are wrapped in std::string for the same reason: two character arrays cannot be added.
  const std::string release = identity::kReleaseFolder;
  // The order matters as much as the words. Delayed expansion goes off before TARGET_DIR is set,
  // so a `!` in the path stays. %~dp0 ends in a backslash, which the next line cuts off:
  // `C:\Apps\x\` becomes `C:\Apps\x`. Every check stands before the :installation label, so a
  // refused folder reaches the exit with code 1 before anything is stopped or deleted. The folder
  // itself goes last, from a separate process started in %TEMP%, since a process working inside
  // the folder would keep it from being removed.
  const std::vector<std::string> lines = {
      R"(@echo off)",
      R"(setlocal DisableDelayedExpansion)",
      R"(chcp 65001 >nul)",
      R"(set "TARGET_DIR=%~dp0")",
      R"(set "TARGET_DIR=%TARGET_DIR:~0,-1%")",
      R"(for %%I in ("%TARGET_DIR%") do set "TARGET_NAME=%%~nxI")",
      R"(if /i not "%TARGET_NAME%"==")" + std::string(identity::kFolderName) + R"(" goto not_installation)",
      R"(if not exist "%TARGET_DIR%\uninstall.bat" goto not_installation)",
      R"(if exist "%TARGET_DIR%\uninstall.bat\*" goto not_installation)",
      R"(if exist "%TARGET_DIR%\)" + release + "\\" + identity::kExecutable + R"(" goto installation)",
      R"(if exist "%TARGET_DIR%\)" + release + R"(.ventrel\made-by-ventrel" if not exist "%TARGET_DIR%\)" + release + R"(.ventrel\made-by-ventrel\*" goto installation)",
      R"(if exist "%TARGET_DIR%\)" + release + R"(.ventrel-2\made-by-ventrel" if not exist "%TARGET_DIR%\)" + release + R"(.ventrel-2\made-by-ventrel\*" goto installation)",
      R"(if exist "%TARGET_DIR%\)" + release + R"(.ventrel-3\made-by-ventrel" if not exist "%TARGET_DIR%\)" + release + R"(.ventrel-3\made-by-ventrel\*" goto installation)",
      R"(if exist "%TARGET_DIR%\)" + release + R"(.ventrel-4\made-by-ventrel" if not exist "%TARGET_DIR%\)" + release + R"(.ventrel-4\made-by-ventrel\*" goto installation)",
      R"(goto not_installation)",
      R"(:installation)",
      R"(powershell -NoProfile -Command "$pipe='\\.\pipe\)" + std::string(identity::kPipeName) + R"('; try { $fs=[System.IO.File]::Open($pipe,[System.IO.FileMode]::Open,[System.IO.FileAccess]::ReadWrite); $bytes=[System.Text.Encoding]::UTF8.GetBytes('shutdown'); $fs.Write($bytes,0,$bytes.Length); $fs.Flush(); $fs.Close() } catch {}" >nul 2>&1)",
      R"(timeout /t 2 /nobreak >nul)",
      R"(taskkill /IM )" + std::string(identity::kExecutable) + R"( /F >nul 2>&1)",
      R"(del /f /q "%USERPROFILE%\Desktop\)" + std::string(identity::kLinkName) + R"(.lnk" >nul 2>&1)",
      R"(del /f /q "%PUBLIC%\Desktop\)" + std::string(identity::kLinkName) + R"(.lnk" >nul 2>&1)",
      R"(del /f /q "%APPDATA%\Microsoft\Windows\Start Menu\Programs\)" + std::string(identity::kLinkName) + R"(.lnk" >nul 2>&1)",
      R"(del /f /q "%ProgramData%\Microsoft\Windows\Start Menu\Programs\)" + std::string(identity::kLinkName) + R"(.lnk" >nul 2>&1)",
      R"(powershell -NoProfile -Command "try { $desktop=[Environment]::GetFolderPath('Desktop'); if ($desktop) { [System.IO.File]::Delete([System.IO.Path]::Combine($desktop,')" + std::string(identity::kLinkName) + R"(.lnk')) } } catch {}" >nul 2>&1)",
      R"(reg delete "HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\)" + std::string(identity::kUninstallKeyName) + R"(" /f >nul 2>&1)",
      R"(start "" /D "%TEMP%" powershell -NoProfile -WindowStyle Hidden -Command "$target=$env:TARGET_DIR; Start-Sleep -Seconds 2; for($i=0;$i -lt 30;$i++){ try { Remove-Item -LiteralPath $target -Recurse -Force -ErrorAction Stop; break } catch { Start-Sleep -Milliseconds 500 } }")",
      R"(exit /b 0)",
      R"(:not_installation)",
      R"(echo Not an installation folder: nothing was removed. 1>&2)",
      R"(exit /b 1)",
  };
  std::string text;
  // Each line ends in CR LF, the last one too, so text that differs only in its line ends fails
  // the comparison.
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

TEST(UninstallScript, TextTakesTheFolderFromTheScriptsOwnPlace) {
  // The call takes no folder: one text serves every installation, and the script finds its place
  // through %~dp0 when it runs.
  std::string text = uninstall_script_text();
  EXPECT_EQ(text, expected_script());
  // ASCII only: nothing in it depends on the code page cmd reads it in.
  EXPECT_EQ(std::count_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; }), 0);
}

TEST(UninstallScript, IsWrittenIntoTheFolderAndRewrittenWhole) {
  Platform& platform = system_platform();
  testing::ScratchDir scratch;
  // A plain name, one with characters cmd treats specially (% & ^), and one outside ASCII. All
  // three must get the identical text, which shows that the folder's name does not leak into the
  // script.
  for (const std::string name : {"tovani", "a%USERPROFILE%&b^c", "安装 目录"}) {
    std::string folder = scratch / name;
    ASSERT_TRUE(platform.create_directory(folder));
    std::string expected_path = join_path(folder, "uninstall.bat", platform.separator());
    // A longer file from an earlier install must not leave its tail behind.
    testing::write_all(expected_path, std::string(4000, 'x'));
    // The first round replaces the filler, the second the script's own earlier copy; appending
    // instead of replacing would fail in either.
    for (int round = 0; round < 2; ++round) {
      HeldRetry retry(platform);
      Result<std::string> path = write_uninstall_script(platform, folder, retry);
      ASSERT_TRUE(path) << path.error().text;
      EXPECT_EQ(*path, expected_path);
      EXPECT_EQ(testing::read_all(*path), uninstall_script_text()) << name;
    }
  }
}

TEST(UninstallScript, WriteFailureIsTheSystemErrorTextAlone) {
  Platform& platform = system_platform();
  testing::ScratchDir scratch;
  // Never created, so the write inside it has to fail.
  std::string folder = scratch / "missing";
  HeldRetry retry(platform);
  Result<std::string> path = write_uninstall_script(platform, folder, retry);
  ASSERT_FALSE(path);
  // The same path written directly gives the reference error. Comparing the two texts, rather than
  // a fixed message, holds on each system and shows that write_uninstall_script puts no words of
  // its own around the error.
  Status direct = platform.write_file(join_path(folder, "uninstall.bat", platform.separator()), "x");
  ASSERT_FALSE(direct);
  EXPECT_EQ(path.error().text, direct.error().text);
  EXPECT_NE(path.error().text.find("(os error "), std::string::npos);
}

// --- the registry entry ---------------------------------------------------------------------------

// The real registry of the target, with two differences for tests: on Windows every key lives
// under a root of this test's own (parallel tests and real installs never meet), and one value
// write or the key's creation can be made to fail.
class TestRegistryPlatform : public testing::FolderPlatform {
 public:
  // Outside the range of the write count, which starts at 1 and only grows, so this setting cannot
  // also make a value write fail.
  static constexpr int kFailKey = -1;
  // With the default 0 every write goes through, because the count is raised before it is
  // compared.
  int fail_at = 0;  // 1 to 9: that value write fails; kFailKey: the key cannot be made
  const std::string failure_text = system_error_text(5);

  TestRegistryPlatform() {
    // stored_values and reg_file look below this same scratch folder, so the two places must stay
    // in step.
    folders[KnownFolder::local_app_data] = scratch_.path();
#ifdef _WIN32
    // The process id keeps test processes running at once apart, the counter the platforms within
    // one process. In process 1234 the first two roots are ventrel-test-1234-0 and
    // ventrel-test-1234-1.
    static int counter = 0;
    root_ = "Software\\ventrel-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
#endif
  }
  ~TestRegistryPlatform() override {
#ifdef _WIN32
    // Takes the root with everything below it. This also runs when an ASSERT fails, since that
    // returns from the test body and destroys the platform. The result is ignored: a test whose
    // key could not be made has no root to delete.
    RegDeleteTreeW(HKEY_CURRENT_USER, to_wide(root_).c_str());
#endif
  }

  // Where the key `subkey` really lives, under HKEY_CURRENT_USER.
  std::string real_key(const std::string& subkey) const { return root_.empty() ? subkey : root_ + "\\" + subkey; }

  // The refusal comes before the base class is called, so a failed creation leaves no key behind.
  // Otherwise the key is made at its real place and wrapped in a CountingKey. Each call gives a
  // new wrapper whose count starts over, so writes made through an earlier key do not shift the
  // numbering.
  Result<std::unique_ptr<RegistryKey>> create_registry_key(const std::string& subkey) override {
    if (fail_at == kFailKey) return Error{failure_text};
    Result<std::unique_ptr<RegistryKey>> key = FolderPlatform::create_registry_key(real_key(subkey));
    if (!key) return key.error();
    return std::unique_ptr<RegistryKey>(std::make_unique<CountingKey>(std::move(*key), *this));
  }

  // name=text for strings, name=dword:N for numbers, sorted by name: Wine's registry keeps values
  // sorted, the stand-in in the order of their first writing (its .reg text is checked on its own).
  std::vector<std::string> stored_values() {
    // Has to go through real_key as create_registry_key does, or on Windows it would look at the
    // user's actual Uninstall key.
    std::vector<std::string> values = testing::registry_values(scratch_.path(), real_key(identity::kUninstallKey));
    std::sort(values.begin(), values.end());
    return values;
  }

  // The stand-in's file for the Uninstall key.
  std::string reg_file() const { return testing::registry_file(scratch_.path(), identity::kUninstallKey); }

 private:
  // Passes writes on to the real key, except the one whose number equals fail_at. Strings and
  // numbers share one count, so the number is the value's place in the order of writing. It holds
  // a reference to the platform and reads fail_at at each write, so the platform must outlive the
  // key.
  class CountingKey final : public RegistryKey {
   public:
    CountingKey(std::unique_ptr<RegistryKey> key, TestRegistryPlatform& platform)
        : key_(std::move(key)), platform_(platform) {}
    Status set_string(const std::string& name, const std::string& value) override {
      // Only this one write is refused, and nothing of it is stored. With fail_at 3, writes 1 and
      // 2 are kept and 3 returns the error; a caller that carried on would get write 4 stored, and
      // the stored values would show it.
      if (++writes_ == platform_.fail_at) return Error{platform_.failure_text};
      return key_->set_string(name, value);
    }
    Status set_dword(const std::string& name, std::uint32_t value) override {
      if (++writes_ == platform_.fail_at) return Error{platform_.failure_text};
      return key_->set_dword(name, value);
    }

   private:
    std::unique_ptr<RegistryKey> key_;
    TestRegistryPlatform& platform_;
    int writes_ = 0;
  };

  testing::ScratchDir scratch_;
  std::string root_;
};

// Takes a copy, so the caller's list keeps its order. It must sort the same way as stored_values,
// since the two results are compared element by element.
std::vector<std::string> sorted(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  return values;
}

// These tests do not create the paths: registration only has to record them as text, non-ASCII
// characters included.
const std::string kFolder = "D:\\软件\\tovani";
const std::string kExecutable = "D:\\软件\\tovani\\Release\\quillo.exe";
const std::string kScript = "D:\\软件\\tovani\\uninstall.bat";

// The build gives this test a publisher of its own (tests/core/CMakeLists.txt): only where the two
// names differ does a value written from the wrong one show.
static_assert(std::string_view(identity::kDisplayName) != std::string_view(identity::kPublisher));

// Listed in the order of writing, which the failure test relies on when it takes the first few as
// those already stored. The script path is in quotes inside the value because it is a command
// line, where a space in the folder's name would otherwise split it; the folder and icon are bare
// paths.
std::vector<std::string> expected_values(const std::string& version, const std::string& folder,
                                         const std::string& executable, const std::string& script) {
  return {"DisplayName=" + std::string(identity::kDisplayName),
          "DisplayVersion=" + version,
          "Publisher=" + std::string(identity::kPublisher),
          "InstallLocation=" + folder,
          "DisplayIcon=" + executable,
          "UninstallString=\"" + script + "\"",
          "QuietUninstallString=\"" + script + "\"",
          "NoModify=dword:1",
          "NoRepair=dword:1"};
}

TEST(UninstallEntry, WritesNineValuesKeepsForeignOnesAndOverwritesOnTheNextInstall) {
  TestRegistryPlatform platform;
  {
    // The inner block releases this key before registration opens its own.
    Result<std::unique_ptr<RegistryKey>> key = platform.create_registry_key(identity::kUninstallKey);
    ASSERT_TRUE(key) << key.error().text;
    ASSERT_TRUE((*key)->set_string("Comments", "left by someone else"));
  }
  // Folder, program, script and version all differ from the second call's, so any value the second
  // install failed to overwrite would show.
  Status first = register_uninstall_entry(platform, "C:\\old\\tovani", "C:\\old\\tovani\\Release\\quillo.exe",
                                          "C:\\old\\tovani\\uninstall.bat", "v2.9.0");
  ASSERT_TRUE(first) << first.error().text;
  Status second = register_uninstall_entry(platform, kFolder, kExecutable, kScript, "v3.0.16");
  ASSERT_TRUE(second) << second.error().text;

  std::vector<std::string> expected = expected_values("v3.0.16", kFolder, kExecutable, kScript);
  expected.insert(expected.begin(), "Comments=left by someone else");
  EXPECT_EQ(platform.stored_values(), sorted(expected));
}

TEST(UninstallEntry, VersionComesFromTheCarriedManifest) {
  TestRegistryPlatform platform;
  // No version is passed, so the default has to supply the label that app_version_label() gives.
  Status status = register_uninstall_entry(platform, kFolder, kExecutable, kScript);
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(platform.stored_values(), sorted(expected_values(app_version_label(), kFolder, kExecutable, kScript)));
}

TEST(UninstallEntry, EachFailureNamesItsValueAndLeavesTheEarlierOnes) {
  const char* names[] = {"DisplayName",     "DisplayVersion",  "Publisher",
                         "InstallLocation", "DisplayIcon",     "UninstallString",
                         "QuietUninstallString", "NoModify", "NoRepair"};
  const std::vector<std::string> all = expected_values("v3.0.16", kFolder, kExecutable, kScript);
  for (int failing = 1; failing <= 9; ++failing) {
    // A new platform for each round, as values kept from the round before would hide a missing
    // one.
    TestRegistryPlatform platform;
    platform.fail_at = failing;
    Status status = register_uninstall_entry(platform, kFolder, kExecutable, kScript, "v3.0.16");
    ASSERT_FALSE(status) << failing;
    EXPECT_EQ(status.error().text,
              "写入注册表 " + std::string(names[failing - 1]) + " 失败: " + platform.failure_text);
    // The values before the failing one, and none after it. With failing = 1 the range is empty;
    // with failing = 4 it holds DisplayName, DisplayVersion and Publisher.
    EXPECT_EQ(platform.stored_values(), sorted({all.begin(), all.begin() + failing - 1}));
  }
}

// A value holding line breaks and other control characters is kept whole, and so is every value
// written after it (the stand-in's .reg text cannot carry them on a quoted line).
TEST(UninstallEntry, ValuesWithLineBreaksAreKeptWhole) {
  TestRegistryPlatform platform;
  // After the first break comes a quoted word at the start of a line, which in .reg text looks
  // like the start of another value. InstallLocation is the fourth value written, so five more
  // follow it and must survive.
  const std::string folder = "C:\\Apps\n\"new\" line\r\n\ttab\\end";
  {
    Result<std::unique_ptr<RegistryKey>> key = platform.create_registry_key(identity::kUninstallKey);
    ASSERT_TRUE(key) << key.error().text;
    ASSERT_TRUE((*key)->set_string("Comments", "first\nsecond 中文"));
  }
  Status status = register_uninstall_entry(platform, folder, kExecutable, kScript, "v3.0.16");
  ASSERT_TRUE(status) << status.error().text;
  std::vector<std::string> expected = expected_values("v3.0.16", folder, kExecutable, kScript);
  expected.insert(expected.begin(), "Comments=first\nsecond 中文");
  EXPECT_EQ(platform.stored_values(), sorted(expected));
}

TEST(UninstallEntry, KeyFailureComesFirst) {
  TestRegistryPlatform platform;
  platform.fail_at = TestRegistryPlatform::kFailKey;
  Status status = register_uninstall_entry(platform, kFolder, kExecutable, kScript, "v3.0.16");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text, "创建卸载注册表项失败: " + platform.failure_text);
  // Reading a key that was never made has to give an empty list, which shows that no value was
  // written elsewhere in its place.
  EXPECT_TRUE(platform.stored_values().empty());
}

#ifndef _WIN32
// Compares the whole file, so unlike the sorted checks it also fixes the order of writing, the
// escaped quotes around the script path and the eight hex digits of each dword.
TEST(UninstallEntry, StandInKeepsTheKeyAsRegText) {
  TestRegistryPlatform platform;
  Status status = register_uninstall_entry(platform, "/home/u/Apps/tovani", "/home/u/Apps/tovani/Release/quillo.exe",
                                           "/home/u/Apps/tovani/uninstall.bat", "v3.0.16");
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(testing::read_all(platform.reg_file()),
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_CURRENT_USER\\" + std::string(identity::kUninstallKey) + "]\n"
            "\"DisplayName\"=\"" + identity::kDisplayName + "\"\n"
            "\"DisplayVersion\"=\"v3.0.16\"\n"
            "\"Publisher\"=\"" + identity::kPublisher + "\"\n"
            "\"InstallLocation\"=\"/home/u/Apps/tovani\"\n"
            "\"DisplayIcon\"=\"/home/u/Apps/tovani/Release/quillo.exe\"\n"
            "\"UninstallString\"=\"\\\"/home/u/Apps/tovani/uninstall.bat\\\"\"\n"
            "\"QuietUninstallString\"=\"\\\"/home/u/Apps/tovani/uninstall.bat\\\"\"\n"
            "\"NoModify\"=dword:00000001\n"
            "\"NoRepair\"=dword:00000001\n");
}
#endif

#ifdef _WIN32
// Wine's own `reg query` reads the entry back: value names, types and data.
TEST(UninstallEntry, RegQueryReadsTheEntry) {
  TestRegistryPlatform platform;
  const std::string folder = "C:\\Apps\\tovani";
  Status status = register_uninstall_entry(platform, folder, folder + "\\Release\\quillo.exe",
                                           folder + "\\uninstall.bat", "v3.0.16");
  ASSERT_TRUE(status) << status.error().text;

  std::string key = "HKCU\\" + platform.real_key(identity::kUninstallKey);
  // Opened in binary mode, so the output arrives with its CR LF line ends; the carriage returns
  // are taken out below before any comparison.
  std::FILE* pipe = _wpopen(to_wide("reg query \"" + key + "\"").c_str(), L"rb");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  // Reads until the pipe is at its end before closing it, since a child with output left to write
  // could otherwise be held up.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  EXPECT_EQ(_pclose(pipe), 0);
  output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());

  // The output starts with an empty line and the key's full name, though the query used the short
  // HKCU. The check is an ASSERT because the splitting below starts right after this header.
  const std::string header = "\nHKEY_CURRENT_USER\\" + platform.real_key(identity::kUninstallKey) + "\n";
  ASSERT_EQ(output.substr(0, header.size()), header);
  std::vector<std::string> lines;
  std::size_t start = header.size();
  // Splits at line feeds and skips empty lines: "a\n\nb\n" gives "a" and "b". Text after the last
  // line feed would be left out.
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    if (end > start) lines.push_back(output.substr(start, end - start));
  }
  // Sorted on both sides, so the order in which `reg query` lists the values does not matter. The
  // quotes around the script path belong to the stored data.
  EXPECT_EQ(sorted(lines), sorted({"    DisplayName    REG_SZ    " + std::string(identity::kDisplayName),
                                   "    DisplayVersion    REG_SZ    v3.0.16",
                                   "    Publisher    REG_SZ    " + std::string(identity::kPublisher),
                                   "    InstallLocation    REG_SZ    C:\\Apps\\tovani",
                                   "    DisplayIcon    REG_SZ    C:\\Apps\\tovani\\Release\\quillo.exe",
                                   "    UninstallString    REG_SZ    \"C:\\Apps\\tovani\\uninstall.bat\"",
                                   "    QuietUninstallString    REG_SZ    \"C:\\Apps\\tovani\\uninstall.bat\"",
                                   "    NoModify    REG_DWORD    0x1",
                                   "    NoRepair    REG_DWORD    0x1"}));
}
#endif

}  // namespace
}  // namespace ventrel
