#include "shell/win32/web_view_profile.h"

#include <optional>
#include <vector>

#include "core/paths.h"
#include "core/run_log.h"
#include "platform/runtime.h"
#include "platform/win32/wide.h"

namespace ventrel {

Result<WebViewProfile> web_view_profile(Platform& platform, const RuntimeOverrides& overrides,
                                        const std::string& identifier) {
  WebViewProfile profile;
  if (overrides.user_data_folder) {
    profile = {*overrides.user_data_folder, false};
  } else {
    Result<std::string> local_app_data = platform.known_folder(KnownFolder::local_app_data);
    if (!local_app_data) return Error{"cannot find the local application-data folder: " + local_app_data.error().text};
    profile = {to_wide(*local_app_data) + L"\\" + to_wide(identifier) + L"\\EBWebView", true};
  }
  run_log::note("profile: \"" + from_wide(profile.folder) + "\", " +
                (profile.own ? "the installer's own, removed at the end" : "chosen by the user or a policy, kept"));
  return profile;
}

void end_web_view_profile(Platform& platform, const WebViewProfile& profile, const BrowserExitEvent& exit,
                          const std::function<bool()>& exited, std::chrono::milliseconds patience) {
  if (!profile.own || profile.folder.empty()) return;
  const std::string folder = "\"" + from_wide(profile.folder) + "\"";
  if (!exit.followed()) {
    run_log::note("profile: " + folder + " kept: this runtime does not say when its browser process has exited");
    return;
  }
  if (!wait_for_browser_exit(exited, patience)) {
    run_log::note("profile: " + folder + " kept: the browser process had not exited after " +
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(patience).count()) +
                  " s (another installer window still uses it)");
    return;
  }
  remove_web_view_profile(platform, profile);
}

namespace {

// What an own profile is renamed to before it goes: its name, this, then random hex digits.
constexpr char kRemovingInfix[] = ".removing-";

// A name beside the profile that no browser process opens and no other removal picks.
std::optional<std::string> removal_name(const std::string& profile_name) {
  unsigned char bytes[8];
  if (!fill_random(bytes, sizeof bytes)) return std::nullopt;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name = profile_name + kRemovingInfix;
  for (unsigned char byte : bytes) (name += kDigits[byte >> 4]) += kDigits[byte & 0xF];
  return name;
}

}  // namespace

void remove_web_view_profile(Platform& platform, const WebViewProfile& profile) {
  if (!profile.own) return;
  const std::string folder = from_wide(profile.folder);
  const PathRules rules = platform.path_rules();
  const std::string parent(parent_path(folder, rules));
  const std::string name = folder.substr(folder.find_last_of("\\/") + 1);
  // The install lock covers an install only: another installer may be starting meanwhile, its
  // browser process taking this profile again. So the profile is renamed before anything in it
  // is removed. A rename that fails means a browser process has something in it open (Windows
  // renames no folder with an open file below it): it is in use and stays, and its last user
  // removes it. Once renamed, no browser process finds it, and one starting makes a new one.
  // A link in the profile's place is renamed and removed itself, never followed.
  if (platform.entry_kind(folder) == EntryKind::missing) {
    run_log::note("profile: \"" + folder + "\" is not there: nothing to remove");
  } else if (std::optional<std::string> removing = removal_name(name); !removing) {
    run_log::note("profile: \"" + folder + "\" kept: no random name to rename it to");
  } else {
    const std::string renamed = join_path(parent, *removing, rules.separator);
    if (Status moved = platform.rename_entry(folder, renamed); !moved) {
      run_log::note("profile: \"" + folder + "\" kept, in use: " + moved.error().text);
    } else if (Status removed = platform.remove_tree(renamed); !removed) {
      run_log::leftover(renamed, removed.error());
    } else {
      run_log::note("profile: \"" + folder + "\" removed");
    }
  }
  // What a removal left that something held (a scanner, say) goes now, this one's included.
  const std::string prefix = name + kRemovingInfix;
  if (Result<std::vector<std::string>> entries = platform.list_directory(parent)) {
    for (const std::string& entry : *entries) {
      if (entry.size() > prefix.size() && same_name(std::string_view(entry).substr(0, prefix.size()), prefix, rules)) {
        const std::string earlier = join_path(parent, entry, rules.separator);
        if (Status removed = platform.remove_tree(earlier); !removed) run_log::leftover(earlier, removed.error());
      }
    }
  }
  // The identifier's folder, made for the profile alone; only while it is empty, and never a link.
  if (platform.entry_kind(parent) == EntryKind::directory) (void)platform.remove_entry(parent);
}

}  // namespace ventrel
