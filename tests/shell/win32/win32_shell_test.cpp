/*
 * Tests the Windows helpers of the shell against the real registry, environment, file system and
 * GDI instead of fakes. The registry tests write below a key named after the process id, so that
 * test processes running at once do not meet, and they hand that key to the functions under test
 * in place of the real one. Two fixtures prepare this state: one records runtimes made of folders
 * and a stub DLL, the other sets variables and policy values. Both clear it before and after each
 * test, since the key and the environment are shared by the whole process. The window style and
 * icon tests need no such state.
 */
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/wide.h"
#include "shell/win32/registry_value.h"
#include "shell/win32/webview2_runtime.h"
#include "shell/win32/window_icon.h"
#include "shell/win32/window_style.h"
#include "tests/support/test_platform.h"

namespace ventrel {
namespace {

// A version is accepted only as exactly four numeric parts, since the lookup also uses this to
// tell a version folder from another name.
TEST(WebView2Runtime, ParsesFourPartVersions) {
  EXPECT_EQ(parse_runtime_version(L"120.0.2210.91"), (RuntimeVersion{120, 0, 2210, 91}));
  // Ties the parser to the constant that serves as the lower limit of the runtime search.
  EXPECT_EQ(parse_runtime_version(L"86.0.616.0"), minimum_webview2_runtime);
  // Too few or too many parts, an empty part, letters and a trailing space are all refused instead
  // of being read as far as they go. The last one has a ten-digit part, which is refused although
  // 1234567890 would fit in 32 bits.
  for (const wchar_t* bad : {L"", L"120", L"120.0.2210", L"120.0.2210.91.1", L"120..2210.91", L"120.0.2210.",
                             L"a.b.c.d", L"120.0.2210.91 ", L"1234567890.0.0.0"}) {
    EXPECT_FALSE(parse_runtime_version(bad)) << from_wide(bad);
  }
}

// A DWORD reads as its decimal digits, a string as it is; a value of another type, or none, is nothing.
TEST(RegistryValue, NumbersInDecimalTextsAsTheyAre) {
  // RegCreateKeyExW also creates the missing parents, so deleting `top` at the end removes all
  // that this test adds below the shared parent key.
  const std::wstring top = L"Software\\ventrel-tests\\" + std::to_wstring(GetCurrentProcessId());
  const std::wstring key = top + L"\\values";
  HKEY handle = nullptr;
  // ASSERT ends the test here, because the writes below need a valid handle.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr),
            ERROR_SUCCESS);
  struct Number {
    const wchar_t* name;
    DWORD value;
    const wchar_t* text;
  };
  // The largest value is 2^32 - 1, which would come out as -1 if the DWORD were converted as a
  // signed number.
  const Number numbers[] = {{L"zero", 0, L"0"}, {L"one", 1, L"1"}, {L"ten", 10, L"10"},
                            {L"largest", 4294967295u, L"4294967295"}};
  for (const Number& number : numbers) {
    RegSetValueExW(handle, number.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number.value), sizeof(DWORD));
  }
  const std::wstring text = L"C:\\Runtime 120";
  // The size is in bytes and includes the terminator: 14 characters make (14 + 1) * 2 = 30.
  RegSetValueExW(handle, L"text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  // Four bytes, the size of a DWORD, so that only the type of the value can tell it from a number.
  const BYTE bytes[] = {1, 2, 3, 4};
  RegSetValueExW(handle, L"binary", 0, REG_BINARY, bytes, sizeof bytes);
  RegCloseKey(handle);

  for (const Number& number : numbers) {
    EXPECT_EQ(read_registry_value(HKEY_CURRENT_USER, 0, key, number.name), std::wstring(number.text))
        << from_wide(number.name);
  }
  // The comparison covers the length too, so it would fail if the stored terminator were kept as a
  // character of the result.
  EXPECT_EQ(read_registry_value(HKEY_CURRENT_USER, 0, key, L"text"), text);
  EXPECT_EQ(read_registry_value(HKEY_CURRENT_USER, 0, key, L"binary"), std::nullopt);
  EXPECT_EQ(read_registry_value(HKEY_CURRENT_USER, 0, key, L"missing"), std::nullopt);
  // A key that does not exist gives the same answer as a value that does not, so callers need no
  // separate check.
  EXPECT_EQ(read_registry_value(HKEY_CURRENT_USER, 0, key + L"\\missing", L"text"), std::nullopt);
  RegDeleteTreeW(HKEY_CURRENT_USER, top.c_str());
}

// Runtime records under a test key of HKCU; the real EdgeUpdate key is never touched.
class RuntimeLookup : public ::testing::Test {
 protected:
  // The subkeys of ClientState that stand for two release channels. The search takes stable before
  // beta, or beta first when it is reversed.
  static constexpr const wchar_t* stable = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  static constexpr const wchar_t* beta = L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";

  // Clears first as well, because Windows reuses process ids and an interrupted run may have left
  // records under the same one.
  void SetUp() override {
    key_ = L"Software\\ventrel-tests\\" + std::to_wstring(GetCurrentProcessId()) + L"\\ClientState";
    TearDown();
  }
  void TearDown() override {
    const std::wstring top = L"Software\\ventrel-tests\\" + std::to_wstring(GetCurrentProcessId());
    RegDeleteTreeW(HKEY_CURRENT_USER, top.c_str());
    // Wine's registry lets any user write the machine's keys, so the machine-wide records can be tested.
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
      HKEY machine = nullptr;
      // RegDeleteTreeW takes no registry view, so the parent is opened in each view and the tree
      // is deleted relative to that handle. Where the user may not open the key with these rights,
      // the machine's part is passed over.
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS | view, &machine) == ERROR_SUCCESS) {
        // Drops the leading "Software\", as the handle is already open there; what is left is
        // "ventrel-tests\" and the process id.
        RegDeleteTreeW(machine, top.substr(std::wstring(L"Software\\").size()).c_str());
        RegCloseKey(machine);
      }
    }
  }

  // A runtime folder named `version`, with or without its client DLL, recorded for `channel` in
  // `root` (HKLM records in the 32-bit view, where EdgeUpdate writes them).
  std::wstring install(const wchar_t* channel, const std::wstring& version, bool with_dll,
                       HKEY root = HKEY_CURRENT_USER) {
    // The user's and the machine's folders are kept apart, so a test can tell from the folder
    // alone which record was chosen.
    const std::filesystem::path folder =
        std::filesystem::path(to_wide(scratch_.path())) / (root == HKEY_CURRENT_USER ? L"user" : L"machine") /
        channel / version;
    std::filesystem::create_directories(folder / "EBWebView" / "x64");
    // The tests that find a runtime pass with this two-byte file, which could not be loaded: the
    // lookup goes by its presence. The temporary stream closes at the end of the statement, so the
    // file is complete before the record is written.
    if (with_dll) std::ofstream(folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll") << "MZ";
    HKEY handle = nullptr;
    // The view has to be the same one the lookup reads, or a record in HKLM would not be found.
    const REGSAM view = root == HKEY_CURRENT_USER ? 0 : KEY_WOW64_32KEY;
    EXPECT_EQ(RegCreateKeyExW(root, (key_ + L"\\" + channel).c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr,
                              &handle, nullptr),
              ERROR_SUCCESS);
    const std::wstring value = folder.wstring();
    // There is one record for each root and channel: a second call for the same pair overwrites
    // the path, while the earlier folder stays on disk without a record.
    RegSetValueExW(handle, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    return value;
  }

  // Passed to find_webview2_runtime as the key to search, and used by install for its records, so
  // both work on the same place.
  std::wstring key_;
  testing::ScratchDir scratch_;
};

TEST_F(RuntimeLookup, NothingRecorded) { EXPECT_FALSE(find_webview2_runtime(key_)); }

TEST_F(RuntimeLookup, FindsTheRecordedRuntime) {
  const std::wstring folder = install(stable, L"120.0.2210.91", true);
  const auto runtime = find_webview2_runtime(key_);
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->folder, folder);
  EXPECT_EQ(runtime->version, L"120.0.2210.91");
  EXPECT_EQ(runtime->client_dll, folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
}

TEST_F(RuntimeLookup, SkipsUnusableRecords) {
  struct Case {
    const wchar_t* version;
    bool with_dll;
  };
  for (const Case& c : {Case{L"86.0.615.99", true}, Case{L"120.0.2210.91", false}, Case{L"latest", true}}) {
    // Replaces the stable record of the round before, so each lookup sees a single unusable
    // record.
    install(stable, c.version, c.with_dll);
    EXPECT_FALSE(find_webview2_runtime(key_)) << from_wide(c.version);
  }
}

// The user's runtime is the newer one, 121 against 120, and still loses: where a runtime is
// recorded counts before its version.
TEST_F(RuntimeLookup, MachineWideBeforePerUser) {
  const std::wstring user = install(stable, L"121.0.2277.4", true);
  const std::wstring machine = install(stable, L"120.0.2210.91", true, HKEY_LOCAL_MACHINE);
  auto runtime = find_webview2_runtime(key_);
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->folder, machine);
  // An unusable machine-wide record leaves the per-user one.
  install(stable, L"85.0.564.0", true, HKEY_LOCAL_MACHINE);
  runtime = find_webview2_runtime(key_);
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->folder, user);
}

// Version 85 is below the minimum of 86, so the stable record is passed over and the search goes
// on instead of ending without a result.
TEST_F(RuntimeLookup, FallsBackToTheNextChannel) {
  install(stable, L"85.0.564.0", true);
  const std::wstring folder = install(beta, L"121.0.2277.4", true);
  const auto runtime = find_webview2_runtime(key_);
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->folder, folder);
}

// The records stay the same for both lookups and only the flag changes. The second one returns 120
// although 121 is there, so the order of channels decides and not the version.
TEST_F(RuntimeLookup, ReversedChannelSearchPrefersTheLeastStable) {
  const std::wstring stable_folder = install(stable, L"120.0.2210.91", true);
  const std::wstring beta_folder = install(beta, L"121.0.2277.4", true);
  auto runtime = find_webview2_runtime(key_, true);
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->folder, beta_folder);
  runtime = find_webview2_runtime(key_, false);
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->folder, stable_folder);
}

// A relative folder is joined to the exe's folder, and its trailing backslash must not be doubled
// in the DLL's path. A path with a drive or a network share is taken as it is.
TEST(FixedVersionRuntime, RelativeToTheExeFolder) {
  EXPECT_EQ(fixed_webview2_runtime(L"runtime\\", L"C:\\Apps").client_dll,
            L"C:\\Apps\\runtime\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
  EXPECT_EQ(fixed_webview2_runtime(L"D:\\Fixed 120", L"C:\\Apps").folder, L"D:\\Fixed 120");
  EXPECT_EQ(fixed_webview2_runtime(L"\\\\server\\share\\wv2", L"C:\\Apps").folder, L"\\\\server\\share\\wv2");
}

// The loader's overrides, under a policy key of the test's own in HKLM and HKCU.
class RuntimeOverridesTest : public ::testing::Test {
 protected:
  static constexpr const wchar_t* variables[] = {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"WEBVIEW2_USER_DATA_FOLDER",
                                                 L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
                                                 L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"};
  void SetUp() override {
    key_ = L"Software\\ventrel-tests\\" + std::to_wstring(GetCurrentProcessId()) + L"\\WebView2";
    TearDown();
  }
  void TearDown() override {
    // A null value removes the variable. The environment belongs to the process, so a variable
    // left set would reach the next test; the call from SetUp also drops those inherited from
    // whoever started the tests.
    for (const wchar_t* variable : variables) SetEnvironmentVariableW(variable, nullptr);
    const std::wstring top = L"Software\\ventrel-tests\\" + std::to_wstring(GetCurrentProcessId());
    RegDeleteTreeW(HKEY_CURRENT_USER, top.c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, top.c_str());
  }
  // Writes one policy as the lookup expects it: the setting is a subkey, and the name of the value
  // is the program it applies to, or "*" for all programs.
  void policy(HKEY root, const wchar_t* setting, const wchar_t* name, const std::wstring& value) {
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, (key_ + L"\\" + setting).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
  }
  // Reads everything anew at each call, so a test can change a variable or policy and look again.
  // The exe name given here is the one that policy values must carry to apply.
  RuntimeOverrides read() { return read_runtime_overrides(L"ventrel-setup.exe", key_); }

  std::wstring key_;
};

TEST_F(RuntimeOverridesTest, NothingSet) {
  const RuntimeOverrides overrides = read();
  EXPECT_FALSE(overrides.browser_folder);
  EXPECT_FALSE(overrides.user_data_folder);
  EXPECT_FALSE(overrides.additional_arguments);
  EXPECT_FALSE(overrides.reverse_channel_search);
}

// The policy for the browser folder stays in place throughout: it is hidden while the variable has
// a value and shows again once the variable is empty.
TEST_F(RuntimeOverridesTest, VariableBeforePolicy) {
  policy(HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", L"ventrel-setup.exe", L"C:\\policy");
  SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"C:\\variable");
  SetEnvironmentVariableW(L"WEBVIEW2_USER_DATA_FOLDER", L"C:\\data");
  SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"--lang=zh-CN");
  SetEnvironmentVariableW(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"1");
  const RuntimeOverrides overrides = read();
  EXPECT_EQ(overrides.browser_folder, L"C:\\variable");
  EXPECT_EQ(overrides.user_data_folder, L"C:\\data");
  EXPECT_EQ(overrides.additional_arguments, L"--lang=zh-CN");
  EXPECT_TRUE(overrides.reverse_channel_search);
  // An empty variable is no override: the policy applies.
  SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"");
  EXPECT_EQ(read().browser_folder, L"C:\\policy");
}

TEST_F(RuntimeOverridesTest, PolicyOrder) {
  struct Case {
    HKEY root;
    const wchar_t* name;
    const wchar_t* value;
    const wchar_t* expected;  // after adding this value
  };
  // Each value outranks the ones added before it: the user's "*", the user's own name, the
  // machine's "*", the machine's own name. Another program's name never applies.
  const Case cases[] = {
      {HKEY_CURRENT_USER, L"other.exe", L"C:\\other", nullptr},
      {HKEY_CURRENT_USER, L"*", L"C:\\user-any", L"C:\\user-any"},
      {HKEY_CURRENT_USER, L"ventrel-setup.exe", L"C:\\user-own", L"C:\\user-own"},
      {HKEY_LOCAL_MACHINE, L"*", L"C:\\machine-any", L"C:\\machine-any"},
      {HKEY_LOCAL_MACHINE, L"ventrel-setup.exe", L"C:\\machine-own", L"C:\\machine-own"},
  };
  // The values add up from row to row and nothing is cleared between them, so the order of the
  // rows is part of the test: each must come after those it outranks.
  for (const Case& c : cases) {
    policy(c.root, L"UserDataFolder", c.name, c.value);
    const auto folder = read().user_data_folder;
    if (c.expected) {
      EXPECT_EQ(folder, std::wstring(c.expected)) << from_wide(c.name);
    } else {
      EXPECT_FALSE(folder) << from_wide(c.name);
    }
  }
  // The "0" for all programs leaves the search as it is; the "1" under the program's own name then
  // outranks it, as with the folders above.
  policy(HKEY_CURRENT_USER, L"ReleaseChannelPreference", L"*", L"0");
  EXPECT_FALSE(read().reverse_channel_search);
  policy(HKEY_CURRENT_USER, L"ReleaseChannelPreference", L"ventrel-setup.exe", L"1");
  EXPECT_TRUE(read().reverse_channel_search);
}

// Each row names bits that must all be set and bits that must all be clear; bits in neither mask
// are left open.
TEST(WindowStyle, FollowsTheConfiguration) {
  struct Case {
    bool decorations, resizable, maximizable, minimizable;
    DWORD present, absent;
  };
  const Case cases[] = {
      {true, true, true, true, WS_OVERLAPPEDWINDOW, WS_POPUP},
      {false, true, true, true, WS_POPUP | WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX | WS_SYSMENU, 0},
      {false, false, true, true, WS_POPUP, WS_THICKFRAME},
      {false, true, false, true, WS_POPUP | WS_MINIMIZEBOX, WS_MAXIMIZEBOX},
      {true, true, true, false, WS_CAPTION | WS_MAXIMIZEBOX, WS_MINIMIZEBOX},
  };
  for (const Case& c : cases) {
    WindowConfig config;
    config.decorations = c.decorations;
    config.resizable = c.resizable;
    config.maximizable = c.maximizable;
    config.minimizable = c.minimizable;
    const DWORD style = window_style(config);
    // The masks combine several bits, so the result is compared with the whole mask: a test for
    // nonzero would pass with only one of them set.
    EXPECT_EQ(style & c.present, c.present) << std::hex << style;
    EXPECT_EQ(style & c.absent, 0u) << std::hex << style;
  }
}

TEST(WindowIcon, KeepsPixelsAndAlpha) {
  // A pattern in which a swapped channel, a flipped image or a changed alpha shows. Red repeats
  // every 251 pixels, out of step with the rows of 32, and green is 8 times the row, at most 31 *
  // 8 = 248, so it fits a byte.
  std::string rgba(32 * 32 * 4, '\0');
  for (size_t i = 0; i < 32 * 32; ++i) {
    rgba[i * 4 + 0] = static_cast<char>(i % 251);  // red
    rgba[i * 4 + 1] = static_cast<char>(i / 32 * 8);  // green: the row
    rgba[i * 4 + 2] = static_cast<char>(200);  // blue
    // Half the pixels are partly transparent, which would reveal colours multiplied by their alpha
    // on the way.
    rgba[i * 4 + 3] = static_cast<char>(i % 2 ? 255 : 128);  // alpha
  }
  HICON icon = icon_from_rgba(rgba, 32);
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  // GetIconInfo makes new bitmaps for the caller, which is why both are deleted at the end besides
  // the icon itself.
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof(format.bmiHeader);
  format.bmiHeader.biWidth = 32;
  // A negative height asks for the top row first, so that pixels[i] and the four bytes from rgba[i
  // * 4] are the same pixel. With +32 the rows would come bottom up.
  format.bmiHeader.biHeight = -32;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint32_t> pixels(32 * 32);
  HDC screen = GetDC(nullptr);
  // Returns the number of rows copied, so 32 means the whole image was read.
  EXPECT_EQ(GetDIBits(screen, info.hbmColor, 0, 32, pixels.data(), &format, DIB_RGB_COLORS), 32);
  ReleaseDC(nullptr, screen);
  for (size_t i : {size_t{0}, size_t{1}, size_t{33}, size_t{32 * 31 + 30}}) {
    // The step through unsigned char prevents sign extension: where char is signed, the blue value
    // 200 is held as -56 and would fill the upper bits.
    const auto byte = [&](size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(rgba[i * 4 + k])); };
    // A pixel is 0xAARRGGBB. The last sample, 32 * 31 + 30 = 1022, has red 1022 % 251 = 18, green
    // 31 * 8 = 248, blue 200 and alpha 128, so 0x8012F8C8 is expected.
    EXPECT_EQ(pixels[i], (byte(3) << 24) | (byte(0) << 16) | (byte(1) << 8) | byte(2)) << "pixel " << i;
  }
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
}

TEST(WindowIcon, RefusesWrongSizes) {
  // 4095 bytes, one short of the 32 * 32 * 4 = 4096 that the size calls for: the length has to
  // match or there is no icon.
  EXPECT_EQ(icon_from_rgba(std::string(32 * 32 * 4 - 1, '\0'), 32), nullptr);
  EXPECT_EQ(icon_from_rgba("", 0), nullptr);
}

}  // namespace
}  // namespace ventrel
