// shell/win32/web_view_profile.cpp: where the web view keeps its profile, and its removal when the
// installer ends, beside another installer that may be starting or still running.

#include "shell/win32/web_view_profile.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/wide.h"
#include "tests/support/test_platform.h"

namespace ventrel {
namespace {

constexpr char kIdentifier[] = "com.example.profile-test";

// What is left beneath `root`: relative paths with '/', sorted; nothing when `root` is gone.
std::vector<std::string> left_in(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> left;
  std::error_code error;
  for (fs::recursive_directory_iterator it(to_wide(root), error), end; !error && it != end; it.increment(error)) {
    left.push_back(from_wide(fs::relative(it->path(), to_wide(root)).generic_wstring()));
  }
  std::sort(left.begin(), left.end());
  return left;
}

// The scratch folder as LocalAppData; a rename can be made to fail as a held folder's does, and
// something can be done at the first removal of a tree, as another installer starting then would.
class ProfilePlatform : public testing::FolderPlatform {
 public:
  ProfilePlatform() { folders[KnownFolder::local_app_data] = scratch.path(); }

  Status rename_entry(const std::string& from, const std::string& to) override {
    if (rename_held) return Error{system_error_text(ERROR_ACCESS_DENIED), true};
    return FolderPlatform::rename_entry(from, to);
  }
  Status remove_tree(const std::string& path) override {
    if (std::function<void()> hook = std::exchange(at_first_removal, nullptr)) hook();
    return FolderPlatform::remove_tree(path);
  }

  WebViewProfile own_profile() {
    Result<WebViewProfile> profile = web_view_profile(*this, {}, kIdentifier);
    EXPECT_TRUE(profile) << profile.error().text;
    return profile ? *profile : WebViewProfile{};
  }
  std::string identifier_folder() const { return scratch / kIdentifier; }
  std::string profile_folder() const { return scratch / (std::string(kIdentifier) + "/EBWebView"); }

  // What a browser process keeps in a profile.
  void make_profile(const std::string& marker) {
    ASSERT_TRUE(create_directories(profile_folder() + "\\Default"));
    testing::write_all(profile_folder() + "\\Default\\Preferences", marker);
    testing::write_all(profile_folder() + "\\lockfile", marker);
  }

  testing::ScratchDir scratch;
  bool rename_held = false;
  std::function<void()> at_first_removal;
};

TEST(WebViewProfile, IsTheInstallersOwnUnderLocalAppDataUnlessChosen) {
  ProfilePlatform platform;
  WebViewProfile own = platform.own_profile();
  EXPECT_EQ(own.folder, to_wide(platform.profile_folder()));
  EXPECT_TRUE(own.own);

  RuntimeOverrides chosen;
  chosen.user_data_folder = L"D:\\webview data 数据";
  Result<WebViewProfile> theirs = web_view_profile(platform, chosen, kIdentifier);
  ASSERT_TRUE(theirs) << theirs.error().text;
  EXPECT_EQ(theirs->folder, L"D:\\webview data 数据");
  EXPECT_FALSE(theirs->own);

  platform.folders.clear();
  EXPECT_FALSE(web_view_profile(platform, {}, kIdentifier));
}

// The profile goes whole, with what earlier removals left under their names; the identifier's
// folder goes with it only when nothing else is in it.
TEST(WebViewProfile, RemovalTakesTheProfileLeftoversAndOnlyAnEmptyFolder) {
  struct Case {
    const char* what;
    std::vector<std::string> beside;  // files made in the identifier's folder, beside the profile
    std::vector<std::string> left;    // what stays in it
  };
  const Case cases[] = {
      {"the profile alone", {}, {}},
      {"a file of someone else's", {"keep.txt"}, {"keep.txt"}},
      {"what a held file left of earlier removals",
       {"EBWebView.removing-0123456789abcdef/Default/Preferences", "ebwebview.REMOVING-1/lockfile"}, {}},
      {"names that only look alike",
       {"EBWebView.removing-", "EBWebView.old/f", "EBWebViewX.removing-1/f"},
       {"EBWebView.old", "EBWebView.old/f", "EBWebView.removing-", "EBWebViewX.removing-1", "EBWebViewX.removing-1/f"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProfilePlatform platform;
    platform.make_profile("old");
    for (const std::string& file : c.beside) {
      std::string path = platform.identifier_folder() + "\\" + file;
      std::replace(path.begin(), path.end(), '/', '\\');
      ASSERT_TRUE(platform.create_directories(path.substr(0, path.rfind('\\'))));
      testing::write_all(path, "x");
    }
    remove_web_view_profile(platform, platform.own_profile());
    EXPECT_EQ(left_in(platform.identifier_folder()), c.left);
    EXPECT_EQ(platform.entry_kind(platform.identifier_folder()), c.left.empty() ? EntryKind::missing : EntryKind::directory);
  }
}

// A folder the user or policy chose is theirs, and a profile that cannot be renamed is one a
// browser process still has open (another installer sharing it): both stay whole.
TEST(WebViewProfile, AChosenProfileAndOneInUseStay) {
  ProfilePlatform platform;
  platform.make_profile("theirs");
  WebViewProfile chosen{to_wide(platform.profile_folder()), false};
  remove_web_view_profile(platform, chosen);
  EXPECT_EQ(left_in(platform.identifier_folder()),
            (std::vector<std::string>{"EBWebView", "EBWebView/Default", "EBWebView/Default/Preferences",
                                      "EBWebView/lockfile"}));

  platform.rename_held = true;
  remove_web_view_profile(platform, platform.own_profile());
  EXPECT_EQ(left_in(platform.identifier_folder()),
            (std::vector<std::string>{"EBWebView", "EBWebView/Default", "EBWebView/Default/Preferences",
                                      "EBWebView/lockfile"}));
}

// The install lock covers an install only: a second installer can start while the first one
// removes the profile, and its browser process makes a profile in the same place. That one is
// never removed under it.
TEST(WebViewProfile, ASecondInstallerStartingDuringTheRemovalKeepsItsProfile) {
  ProfilePlatform platform;
  platform.make_profile("first");
  platform.at_first_removal = [&] { platform.make_profile("second"); };
  remove_web_view_profile(platform, platform.own_profile());
  EXPECT_EQ(left_in(platform.identifier_folder()),
            (std::vector<std::string>{"EBWebView", "EBWebView/Default", "EBWebView/Default/Preferences",
                                      "EBWebView/lockfile"}));
  EXPECT_EQ(testing::read_all(platform.profile_folder() + "\\Default\\Preferences"), "second");
  EXPECT_EQ(testing::read_all(platform.profile_folder() + "\\lockfile"), "second");
}

}  // namespace
}  // namespace ventrel
