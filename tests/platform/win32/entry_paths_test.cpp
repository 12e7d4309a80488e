// The paths the Windows file code hands to the system: an entry's long form keeps a drive root's
// separator and no other, and the folder above an entry is nothing at a root, so that a walk up
// the path (making the missing folders, telling a link under Wine) ends there.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/entry_paths.h"

namespace ventrel {
namespace {

TEST(EntryPath, KeepsOnlyADriveRootsSeparator) {
  struct Case {
    const char* path;
    const wchar_t* entry;
  };
  std::vector<Case> cases = {
      {"C:\\a\\b", L"\\\\?\\C:\\a\\b"},
      {"C:\\a\\b\\", L"\\\\?\\C:\\a\\b"},
      {"C:/a//", L"\\\\?\\C:\\a"},
      {"\\\\?\\C:\\a\\\\", L"\\\\?\\C:\\a"},
      // "\\?\C:" would name the volume rather than its root folder.
      {"C:\\", L"\\\\?\\C:\\"},
      {"\\\\?\\C:\\", L"\\\\?\\C:\\"},
      {"\\\\server\\share\\x\\", L"\\\\?\\UNC\\server\\share\\x"},
  };
  for (const Case& c : cases) EXPECT_EQ(win32::entry_path(c.path), c.entry) << c.path;
}

TEST(ParentFolder, IsTheFolderAboveInTheSameFormAndNothingAtARoot) {
  struct Case {
    const wchar_t* path;
    std::optional<std::wstring> parent;
  };
  std::vector<Case> cases = {
      {L"\\\\?\\C:\\a\\b", L"\\\\?\\C:\\a"},
      {L"\\\\?\\C:\\a\\b\\", L"\\\\?\\C:\\a"},
      {L"\\\\?\\C:\\a\\\\b", L"\\\\?\\C:\\a"},
      {L"\\\\?\\C:\\a/b", L"\\\\?\\C:\\a"},
      {L"\\\\?\\UNC\\server\\share\\a", L"\\\\?\\UNC\\server\\share"},
      // A drive root keeps its separator.
      {L"\\\\?\\C:\\a", L"\\\\?\\C:\\"},
      {L"\\\\?\\C:\\a\\", L"\\\\?\\C:\\"},
      // A root, and what is left of one: the prefix "\\?\" is no folder.
      {L"\\\\?\\C:\\", std::nullopt},
      {L"\\\\?\\C:\\\\", std::nullopt},
      {L"\\\\?\\C:", std::nullopt},
      {L"\\\\?\\", std::nullopt},
      {L"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::wstring> parent = win32::parent_folder(c.path);
    EXPECT_EQ(parent, c.parent) << ::testing::PrintToString(std::wstring(c.path));
  }
}

}  // namespace
}  // namespace ventrel
