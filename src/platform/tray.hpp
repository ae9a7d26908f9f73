#pragma once
// The desktop's tray: one icon with a menu of plain text entries. Everything
// here runs on the event-loop thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

/// One menu entry, top to bottom; a separator has no id and no text.
struct TrayMenuEntry {
  std::string id;
  std::string text;
  bool enabled = true;
  bool separator = false;
};

/// A handle to a menu entry whose text or enabled flag changes later.
class TrayMenuItem {
 public:
  virtual ~TrayMenuItem() = default;
  virtual std::expected<void, std::string> set_text(std::string_view text) = 0;
  virtual std::expected<void, std::string> set_enabled(bool enabled) = 0;
};

struct TrayIconSpec {
  /// The icon's id on the desktop.
  std::string id;
  std::vector<TrayMenuEntry> entries;
  /// A square RGBA image, rows from the top; empty: no image.
  std::span<const std::uint8_t> image_rgba;
  int image_size = 0;
  /// Called with the id of a clicked entry.
  std::function<void(std::string_view id)> on_menu_event;
};

class TrayFacility {
 public:
  virtual ~TrayFacility() = default;
  /// Creates the entries, the menu holding them and the icon showing it; the
  /// icon stays for the rest of the run. Returns one handle per entry, in
  /// order (null for separators). A desktop without a tray host is no
  /// failure: the icon appears when one arrives.
  virtual std::expected<std::vector<std::shared_ptr<TrayMenuItem>>, std::string> create(TrayIconSpec spec) = 0;
};

/// The desktop's tray (StatusNotifierItem).
std::shared_ptr<TrayFacility> system_tray();

/// Removes the image files the system tray's icons were given, and their
/// folders. The process ends by `quick_exit` (which does it too) or by
/// `exec` (which does not); any thread.
void remove_tray_images();

/// Writes what `remove_tray_images` removed again, in the same folders under
/// the same names, for a process that runs on after all (an exec that
/// failed); any thread.
void restore_tray_images();

}  // namespace velmora::platform
