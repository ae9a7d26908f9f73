#pragma once
// Accelerator texts of global shortcuts ("alt+space", "CmdOrCtrl+Shift+K"):
// '+'-separated, case-insensitive, modifiers first and exactly one key last.
// Parsing gives the key combination in the form the X11 key grabber takes.

#include <expected>
#include <string>
#include <string_view>

namespace velmora::shell {

struct Shortcut {
  /// "<Alt>space", "<Control><Shift>k": GDK modifier and key names.
  std::string grab_text;
};

/// Fails with a text naming what is wrong.
std::expected<Shortcut, std::string> parse_shortcut(std::string_view accelerator);

}  // namespace velmora::shell
