#include "shell/permissions.h"

#include <array>
#include <string>

namespace ventrel {

namespace {

// The resolved grant for our one window (kWindowLabel): each built-in family's default set, three
// more window commands (close, minimize, start_dragging), and the dialog and opener plugins'
// default sets.
// Opening a file path (opener's open_path) and changing the window beyond toggling maximisation
// are deliberately absent.
#define VENTREL_GRANT(name) Permission{name, kWindowLabel, true}
constexpr std::array kPermissions = {
    // app (7)
    VENTREL_GRANT("plugin:app|bundle_type"),
    VENTREL_GRANT("plugin:app|identifier"),
    VENTREL_GRANT("plugin:app|name"),
    VENTREL_GRANT("plugin:app|register_listener"),
    VENTREL_GRANT("plugin:app|remove_listener"),
    VENTREL_GRANT("plugin:app|version"),
    VENTREL_GRANT("plugin:app|app_version"),
    // dialog (5)
    VENTREL_GRANT("plugin:dialog|ask"),
    VENTREL_GRANT("plugin:dialog|confirm"),
    VENTREL_GRANT("plugin:dialog|message"),
    VENTREL_GRANT("plugin:dialog|open"),
    VENTREL_GRANT("plugin:dialog|save"),
    // event (4)
    VENTREL_GRANT("plugin:event|emit"),
    VENTREL_GRANT("plugin:event|emit_to"),
    VENTREL_GRANT("plugin:event|listen"),
    VENTREL_GRANT("plugin:event|unlisten"),
    // image (5)
    VENTREL_GRANT("plugin:image|from_bytes"),
    VENTREL_GRANT("plugin:image|from_path"),
    VENTREL_GRANT("plugin:image|new"),
    VENTREL_GRANT("plugin:image|rgba"),
    VENTREL_GRANT("plugin:image|size"),
    // menu (22)
    VENTREL_GRANT("plugin:menu|append"),
    VENTREL_GRANT("plugin:menu|create_default"),
    VENTREL_GRANT("plugin:menu|get"),
    VENTREL_GRANT("plugin:menu|insert"),
    VENTREL_GRANT("plugin:menu|is_checked"),
    VENTREL_GRANT("plugin:menu|is_enabled"),
    VENTREL_GRANT("plugin:menu|items"),
    VENTREL_GRANT("plugin:menu|new"),
    VENTREL_GRANT("plugin:menu|popup"),
    VENTREL_GRANT("plugin:menu|prepend"),
    VENTREL_GRANT("plugin:menu|remove"),
    VENTREL_GRANT("plugin:menu|remove_at"),
    VENTREL_GRANT("plugin:menu|set_accelerator"),
    VENTREL_GRANT("plugin:menu|set_as_app_menu"),
    VENTREL_GRANT("plugin:menu|set_as_help_menu_for_nsapp"),
    VENTREL_GRANT("plugin:menu|set_as_window_menu"),
    VENTREL_GRANT("plugin:menu|set_as_windows_menu_for_nsapp"),
    VENTREL_GRANT("plugin:menu|set_checked"),
    VENTREL_GRANT("plugin:menu|set_enabled"),
    VENTREL_GRANT("plugin:menu|set_icon"),
    VENTREL_GRANT("plugin:menu|set_text"),
    VENTREL_GRANT("plugin:menu|text"),
    // opener (2)
    VENTREL_GRANT("plugin:opener|open_url"),
    VENTREL_GRANT("plugin:opener|reveal_item_in_dir"),
    // path (8)
    VENTREL_GRANT("plugin:path|basename"),
    VENTREL_GRANT("plugin:path|dirname"),
    VENTREL_GRANT("plugin:path|extname"),
    VENTREL_GRANT("plugin:path|is_absolute"),
    VENTREL_GRANT("plugin:path|join"),
    VENTREL_GRANT("plugin:path|normalize"),
    VENTREL_GRANT("plugin:path|resolve"),
    VENTREL_GRANT("plugin:path|resolve_directory"),
    // resources (1)
    VENTREL_GRANT("plugin:resources|close"),
    // tray (11)
    VENTREL_GRANT("plugin:tray|get_by_id"),
    VENTREL_GRANT("plugin:tray|new"),
    VENTREL_GRANT("plugin:tray|remove_by_id"),
    VENTREL_GRANT("plugin:tray|set_icon"),
    VENTREL_GRANT("plugin:tray|set_icon_as_template"),
    VENTREL_GRANT("plugin:tray|set_menu"),
    VENTREL_GRANT("plugin:tray|set_show_menu_on_left_click"),
    VENTREL_GRANT("plugin:tray|set_temp_dir_path"),
    VENTREL_GRANT("plugin:tray|set_title"),
    VENTREL_GRANT("plugin:tray|set_tooltip"),
    VENTREL_GRANT("plugin:tray|set_visible"),
    // webview (4)
    VENTREL_GRANT("plugin:webview|get_all_webviews"),
    VENTREL_GRANT("plugin:webview|internal_toggle_devtools"),
    VENTREL_GRANT("plugin:webview|webview_position"),
    VENTREL_GRANT("plugin:webview|webview_size"),
    // window (29)
    VENTREL_GRANT("plugin:window|available_monitors"),
    VENTREL_GRANT("plugin:window|close"),
    VENTREL_GRANT("plugin:window|current_monitor"),
    VENTREL_GRANT("plugin:window|cursor_position"),
    VENTREL_GRANT("plugin:window|get_all_windows"),
    VENTREL_GRANT("plugin:window|inner_position"),
    VENTREL_GRANT("plugin:window|inner_size"),
    VENTREL_GRANT("plugin:window|internal_toggle_maximize"),
    VENTREL_GRANT("plugin:window|is_always_on_top"),
    VENTREL_GRANT("plugin:window|is_closable"),
    VENTREL_GRANT("plugin:window|is_decorated"),
    VENTREL_GRANT("plugin:window|is_enabled"),
    VENTREL_GRANT("plugin:window|is_focused"),
    VENTREL_GRANT("plugin:window|is_fullscreen"),
    VENTREL_GRANT("plugin:window|is_maximizable"),
    VENTREL_GRANT("plugin:window|is_maximized"),
    VENTREL_GRANT("plugin:window|is_minimizable"),
    VENTREL_GRANT("plugin:window|is_minimized"),
    VENTREL_GRANT("plugin:window|is_resizable"),
    VENTREL_GRANT("plugin:window|is_visible"),
    VENTREL_GRANT("plugin:window|minimize"),
    VENTREL_GRANT("plugin:window|monitor_from_point"),
    VENTREL_GRANT("plugin:window|outer_position"),
    VENTREL_GRANT("plugin:window|outer_size"),
    VENTREL_GRANT("plugin:window|primary_monitor"),
    VENTREL_GRANT("plugin:window|scale_factor"),
    VENTREL_GRANT("plugin:window|start_dragging"),
    VENTREL_GRANT("plugin:window|theme"),
    VENTREL_GRANT("plugin:window|title"),
};
#undef VENTREL_GRANT

}  // namespace

std::span<const Permission> permission_table() { return kPermissions; }

bool is_permitted(std::string_view command, std::string_view window_label, bool local_origin) {
  for (const Permission& permission : kPermissions) {
    if (permission.command != command) continue;
    if (permission.window_label != window_label) return false;
    return local_origin || !permission.local_origin_only;
  }
  return false;
}

}  // namespace ventrel
