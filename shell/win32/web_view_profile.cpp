#include "shell/win32/web_view_profile.h"

#include "core/paths.h"
#include "platform/win32/wide.h"

namespace ventrel {

Result<WebViewProfile> web_view_profile(Platform& platform, const RuntimeOverrides& overrides,
                                        const std::string& identifier) {
  if (overrides.user_data_folder) return WebViewProfile{*overrides.user_data_folder, false};
  Result<std::string> local_app_data = platform.known_folder(KnownFolder::local_app_data);
  if (!local_app_data) return Error{"cannot find the local application-data folder: " + local_app_data.error().text};
  return WebViewProfile{to_wide(*local_app_data) + L"\\" + to_wide(identifier) + L"\\EBWebView", true};
}

void remove_web_view_profile(Platform& platform, const WebViewProfile& profile) {
  if (!profile.own) return;
  const std::string folder = from_wide(profile.folder);
  // A link in the profile's place is removed itself, never followed.
  if (platform.entry_kind(folder) != EntryKind::missing && !platform.remove_tree(folder)) return;
  // The identifier's folder, made for the profile alone; only while it is empty, and never a link.
  const std::string parent(parent_path(folder, platform.path_rules()));
  if (platform.entry_kind(parent) == EntryKind::directory) platform.remove_entry(parent);
}

}  // namespace ventrel
