/*
 * Checks the Windows shell's helpers: splitting page addresses, parsing and finding browser
 * runtimes, and building icons from RGBA bytes. The runtime tests share a fixture that writes a
 * registry record together with the folder it names, then pass the fixture's key to the lookup, so
 * no installed runtime is needed. The icon test reads the finished icon's pixels back and compares
 * them with its input.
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
#include "shell/win32/page_address.h"
#include "shell/win32/webview2_runtime.h"
#include "shell/win32/window_icon.h"
#include "tests/support/test_platform.h"

namespace ventrel {
namespace {

TEST(PageAddress, OriginAndPath) {
  struct Case {
    const char* address;
    const char* origin;
    const char* path;
  };
  // A port stays in the origin, while user info, query and fragment appear in neither part. An
  // address without a path gives "/".
  const Case cases[] = {
      {"http://ventrel.localhost/", "http://ventrel.localhost", "/"},
      {"http://ventrel.localhost", "http://ventrel.localhost", "/"},
      {"http://ventrel.localhost/index.html?x=1#top", "http://ventrel.localhost", "/index.html"},
      {"http://ventrel.localhost/_app/a%20b.js", "http://ventrel.localhost", "/_app/a%20b.js"},
      {"http://ventrel.localhost:8080/x/", "http://ventrel.localhost:8080", "/x/"},
      {"http://user:pw@ventrel.localhost/x", "http://ventrel.localhost", "/x"},
      {"https://ventrel.localhost.example.com/", "https://ventrel.localhost.example.com", "/"},
      {"http://ventrel.localhost#frag", "http://ventrel.localhost", "/"},
      {"about:blank", "", "/"},
      {"", "", "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(origin_of(c.address), c.origin) << c.address;
    EXPECT_EQ(path_of(c.address), c.path) << c.address;
  }
}

TEST(WebView2Runtime, ParsesFourPartVersions) {
  EXPECT_EQ(parse_runtime_version(L"120.0.2210.91"), (RuntimeVersion{120, 0, 2210, 91}));
  EXPECT_EQ(parse_runtime_version(L"86.0.616.0"), minimum_webview2_runtime);
  // Too few or too many parts, an empty part, letters and a trailing space are refused. So is the
  // ten-digit part, although 1234567890 would fit in 32 bits.
  for (const wchar_t* bad : {L"", L"120", L"120.0.2210", L"120.0.2210.91.1", L"120..2210.91", L"120.0.2210.",
                             L"a.b.c.d", L"120.0.2210.91 ", L"1234567890.0.0.0"}) {
    EXPECT_FALSE(parse_runtime_version(bad)) << from_wide(bad);
  }
}

// Runtime records under a test key of HKCU; the real EdgeUpdate key is never touched.
class RuntimeLookup : public ::testing::Test {
 protected:
  static constexpr const wchar_t* stable = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  static constexpr const wchar_t* beta = L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";

  void SetUp() override {
    // The process id keeps test runs at the same time out of each other's records.
    key_ = L"Software\\ventrel-tests\\" + std::to_wstring(GetCurrentProcessId()) + L"\\ClientState";
    RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
  }
  void TearDown() override {
    // Deletes the key one level above key_, so the process's own key goes along with ClientState.
    RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\ventrel-tests\\" + std::to_wstring(GetCurrentProcessId())).c_str());
  }

  // A runtime folder named `version`, with or without its client DLL, recorded for `channel`.
  std::wstring install(const wchar_t* channel, const std::wstring& version, bool with_dll) {
    const std::filesystem::path folder = std::filesystem::path(to_wide(scratch_.path())) / channel / version;
    std::filesystem::create_directories(folder / "EBWebView" / "x64");
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // lookup. Two bytes are enough because the tests need the file to exist, not to load.
    if (with_dll) std::ofstream(folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll") << "MZ";
    HKEY handle = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (key_ + L"\\" + channel).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    const std::wstring value = folder.wstring();
    // The size is in bytes and includes the terminating null. A second install for the same
    // channel overwrites this value.
    RegSetValueExW(handle, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    return value;
  }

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
  // Each install replaces the record before it, so a lookup sees one case at a time: build 615
  // just below the minimum's 616, a missing DLL, and a folder name that is no version.
  for (const Case& c : {Case{L"86.0.615.99", true}, Case{L"120.0.2210.91", false}, Case{L"latest", true}}) {
    install(stable, c.version, c.with_dll);
    EXPECT_FALSE(find_webview2_runtime(key_)) << from_wide(c.version);
  }
}

TEST_F(RuntimeLookup, FallsBackToTheNextChannel) {
  install(stable, L"85.0.564.0", true);
  const std::wstring folder = install(beta, L"121.0.2277.4", true);
  const auto runtime = find_webview2_runtime(key_);
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->folder, folder);
}

TEST(WindowIcon, KeepsPixelsAndAlpha) {
  std::string rgba(32 * 32 * 4, '\0');
  for (size_t i = 0; i < 32 * 32; ++i) {
    rgba[i * 4 + 0] = static_cast<char>(i % 251);  // red
    rgba[i * 4 + 1] = static_cast<char>(i / 32 * 8);  // green: the row
    rgba[i * 4 + 2] = static_cast<char>(200);  // blue
    rgba[i * 4 + 3] = static_cast<char>(i % 2 ? 255 : 128);  // alpha
  }
  HICON icon = icon_from_rgba(rgba, 32);
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof(format.bmiHeader);
  format.bmiHeader.biWidth = 32;
  // A negative height asks for the top row first, the order of the input.
  format.bmiHeader.biHeight = -32;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint32_t> pixels(32 * 32);
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetDIBits(screen, info.hbmColor, 0, 32, pixels.data(), &format, DIB_RGB_COLORS), 32);
  ReleaseDC(nullptr, screen);
  for (size_t i : {size_t{0}, size_t{1}, size_t{33}, size_t{32 * 31 + 30}}) {
    const auto byte = [&](size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(rgba[i * 4 + k])); };
    // A 32-bit pixel holds blue in its lowest byte and alpha in its highest. Pixel 33 has red 33,
    // green 8, blue 200 and alpha 255, so 0xFF2108C8 is expected; colours are not multiplied by
    // alpha.
    EXPECT_EQ(pixels[i], (byte(3) << 24) | (byte(0) << 16) | (byte(1) << 8) | byte(2)) << "pixel " << i;
  }
  // GetIconInfo hands out copies of both bitmaps, which the caller must delete apart from the
  // icon.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
}

TEST(WindowIcon, RefusesWrongSizes) {
  EXPECT_EQ(icon_from_rgba(std::string(32 * 32 * 4 - 1, '\0'), 32), nullptr);
  // Zero bytes match a side of 0, so this is refused for the size itself.
  EXPECT_EQ(icon_from_rgba("", 0), nullptr);
}

}  // namespace
}  // namespace ventrel
