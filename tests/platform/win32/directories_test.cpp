// The name an entry made inside an open folder is given on Windows: what the path functions would
// store for it, or a refusal where they could never reach that entry again.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/directories.h"

namespace ventrel {
namespace {

TEST(StoredName, IsWhatThePathFunctionsWouldStore) {
  struct Case {
    const char* name;
    const wchar_t* stored;
  };
  std::vector<Case> cases = {
      {"readme.txt", L"readme.txt"},
      {"name.", L"name"},
      {"name. . ", L"name"},
      {"a.b.c", L"a.b.c"},
      // Only trailing dots and blanks go.
      {" lead", L" lead"},
      {".hidden", L".hidden"},
      {"\xc3\xa9t\xc3\xa9 \xe4\xb8\xad", L"\u00e9t\u00e9 \u4e2d"},
      // Near a device name, but none.
      {"CONSOLE", L"CONSOLE"},
      {"xnul", L"xnul"},
      {"con_", L"con_"},
      {".con", L".con"},
      {"com10", L"com10"},
      {"comA", L"comA"},
      {"LPT", L"LPT"},
  };
  for (const Case& c : cases) {
    Result<std::wstring> stored = win32::stored_name(c.name);
    ASSERT_TRUE(stored) << c.name << ": " << stored.error().text;
    EXPECT_EQ(*stored, c.stored) << c.name;
  }
}

TEST(StoredName, RefusesWhatNoPathCouldReachAgain) {
  const char* names[] = {
      // Nothing left once trailing dots and blanks go.
      "", ".", "..", "...", " ", ". .",
      // Device names, in any case, with an extension, and with the blanks before it.
      "CON", "con", "Nul.txt", "aux.tar.gz", "PRN ", "prn .log", "con.", "CONIN$", "conout$.txt",
      "COM1", "com9.log", "LPT0", "lpt5 .x",
      // A stream, and characters no file name may hold.
      "a:b", "file::$DATA", "a/b", "a\\b", "a<b", "a>b", "a\"b", "a|b", "a?b", "a*b", "tab\there", "\x01", "line\n"};
  for (const char* name : names) {
    Result<std::wstring> stored = win32::stored_name(name);
    ASSERT_FALSE(stored) << name;
    EXPECT_NE(stored.error().text.find("\"" + std::string(name) + "\""), std::string::npos) << stored.error().text;
  }
}

}  // namespace
}  // namespace ventrel
