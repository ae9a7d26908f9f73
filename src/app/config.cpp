/*
 * Checks at compile time that the built-in update key decodes, and builds a compile-time, sorted
 * list of the facility commands the main window may call. `build_app_context` bundles that list
 * with the embedded asset set, the embedded script hash and the default icon pixels into one
 * `AppContext`. `granted_commands` exposes the list as a span over static storage, so it stays
 * valid for the program's whole run.
 */
#include "app/config.hpp"

#include <algorithm>
#include <array>

#include "app/icon.hpp"

namespace velmora::app {
namespace {

// A malformed key stops the build instead of failing at update time, because `decode_update_key`
// is evaluated by the compiler.
static_assert(decode_update_key(kUpdatePubkey).has_value(),
              "VELMORA_UPDATE_PUBKEY is not the Base64 text of a minisign Ed25519 public-key file");

// The main window may call these facility commands and no others.
constexpr auto kGrants = [] {
  // The array size must keep up with the entries below. Listing more names than 117 does not
  // compile, while listing fewer leaves default-constructed empty views that sort to the front.
  std::array<std::string_view, 117> list{
      // app
      "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
      "plugin:app|remove_listener", "plugin:app|shell_version", "plugin:app|supports_multiple_windows",
      "plugin:app|version",
      // event
      "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
      // image
      "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
      "plugin:image|size",
      // menu
      "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
      "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
      "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
      "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp",
      "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
      "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
      // notification
      "plugin:notification|batch", "plugin:notification|cancel", "plugin:notification|check_permissions",
      "plugin:notification|create_channel", "plugin:notification|delete_channel",
      "plugin:notification|get_active", "plugin:notification|get_pending",
      "plugin:notification|is_permission_granted", "plugin:notification|list_channels",
      "plugin:notification|notify", "plugin:notification|permission_state",
      "plugin:notification|register_action_types", "plugin:notification|register_listener",
      "plugin:notification|remove_active", "plugin:notification|request_permission",
      "plugin:notification|show",
      // opener
      "plugin:opener|open_url",
      // path
      "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
      "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
      // process
      "plugin:process|restart",
      // resources
      "plugin:resources|close",
      // sql
      "plugin:sql|execute", "plugin:sql|load", "plugin:sql|select",
      // tray
      "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
      "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu",
      "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path", "plugin:tray|set_title",
      "plugin:tray|set_tooltip", "plugin:tray|set_visible",
      // updater
      "plugin:updater|check", "plugin:updater|download", "plugin:updater|download_and_install",
      "plugin:updater|install",
      // webview
      "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
      "plugin:webview|webview_position", "plugin:webview|webview_size",
      // window
      "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|current_monitor",
      "plugin:window|cursor_position", "plugin:window|get_all_windows", "plugin:window|inner_position",
      "plugin:window|inner_size", "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top",
      "plugin:window|is_closable", "plugin:window|is_decorated", "plugin:window|is_enabled",
      "plugin:window|is_focused", "plugin:window|is_fullscreen", "plugin:window|is_maximizable",
      "plugin:window|is_maximized", "plugin:window|is_minimizable", "plugin:window|is_minimized",
      "plugin:window|is_resizable", "plugin:window|is_visible", "plugin:window|monitor_from_point",
      "plugin:window|outer_position", "plugin:window|outer_size", "plugin:window|primary_monitor",
      "plugin:window|scale_factor", "plugin:window|scene_identifier", "plugin:window|theme",
      "plugin:window|title",
  };
  // The sort runs inside the constant-evaluated lambda, so `kGrants` is already in ascending order
  // when the program starts. Any entry added in the wrong group still ends up in sorted position.
  std::sort(list.begin(), list.end());
  return list;
}();

}  // namespace

// The span refers to the static constexpr array, so callers may keep it without copying.
std::span<const std::string_view> granted_commands() { return kGrants; }

// The `AssetSet` holds only a span over `assets`, so the caller's table must outlive the returned
// context.
AppContext build_app_context(std::span<const EmbeddedAsset> assets) {
  return AppContext{
      .assets = AssetSet(assets),
      .script_hash = embedded_script_hash(),
      .granted_commands = granted_commands(),
      .default_icon_rgba = default_icon_rgba(),
  };
}

}  // namespace velmora::app
