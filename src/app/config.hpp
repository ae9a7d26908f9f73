#pragma once
// The compiled-in configuration: identity, the main window, the updater, the
// embedded console and the grants of the shell's facility commands.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "app/assets.hpp"
#include "app/update_key.hpp"

namespace velmora::app {

inline constexpr std::string_view kProductName = "Velmora Desktop";
inline constexpr std::string_view kVersion = "0.3.5";
inline constexpr std::string_view kIdentifier = VELMORA_IDENTIFIER;
inline constexpr std::string_view kPackageName = "velmora-desktop";

struct Rgba {
  std::uint8_t r, g, b, a;
};

struct WindowConfig {
  std::string_view label;
  std::string_view url;  // an application path served from the embedded assets
  std::string_view title;
  double width, height;
  double min_width, min_height;
  bool dark_theme;
  Rgba background;
  bool visible, focus, resizable, decorations;
  bool incognito;  // off: web storage survives a restart
  /// Logical pixels; unset: the desktop places the window.
  std::optional<double> x = std::nullopt, y = std::nullopt;
  bool always_on_top = false;
  bool skip_taskbar = false;
};

inline constexpr WindowConfig kMainWindow{
    .label = "main",
    .url = "index.html",
    .title = "Velmora Desktop",
    .width = 1280,
    .height = 800,
    .min_width = 1000,
    .min_height = 680,
    .dark_theme = true,
    .background = {0x06, 0x05, 0x0a, 0xff},
    .visible = true,
    .focus = true,
    .resizable = true,
    .decorations = true,
    .incognito = false,
};

/// Where the updater looks for releases and how it trusts them. Both values come
/// from the build (VELMORA_UPDATE_ENDPOINT, VELMORA_UPDATE_PUBKEY), checked when
/// it is configured.
struct UpdaterConfig {
  /// The one manifest URL: https, path /desktop/latest.json. There is no second
  /// endpoint to fall back to.
  std::string_view endpoint;
  /// The minisign public key as the Base64 text of its key file; `decode_update_key` reads it.
  std::string_view pubkey;
  /// "passive": the installer shows its progress and asks nothing.
  std::string_view install_mode;
};

inline constexpr std::string_view kUpdateEndpoint = VELMORA_UPDATE_ENDPOINT;
inline constexpr std::string_view kUpdatePubkey = VELMORA_UPDATE_PUBKEY;

inline constexpr UpdaterConfig kUpdater{
    .endpoint = kUpdateEndpoint,
    .pubkey = kUpdatePubkey,
    .install_mode = "passive",
};

/// The application context the shell is built from.
struct AppContext {
  std::string_view product_name = kProductName;
  std::string_view version = kVersion;
  std::string_view identifier = kIdentifier;
  std::string_view package_name = kPackageName;
  WindowConfig main_window = kMainWindow;
  UpdaterConfig updater = kUpdater;
  AssetSet assets;
  std::string_view script_hash;
  /// Facility commands granted to the window `main`, full names, sorted.
  std::span<const std::string_view> granted_commands;
  /// 32 x 32 RGBA, rows from the top.
  std::span<const std::uint8_t> default_icon_rgba;
};

/// Assembles the context from the compiled-in configuration and the embedded assets.
AppContext build_app_context(std::span<const EmbeddedAsset> assets);

/// The sorted list of granted facility commands.
std::span<const std::string_view> granted_commands();

}  // namespace velmora::app
