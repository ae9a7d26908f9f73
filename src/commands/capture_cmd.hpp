#pragma once
// Quick capture: a small borderless window above everything, toggled from
// any application by alt+space, in which the user puts one question to the
// network without opening the main window. All of it runs on the main thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/services.hpp"
#include "commands/dispatcher.hpp"
#include "commands/invocation.hpp"
#include "gateway/error.hpp"
#include "shell/shortcut.hpp"

namespace velmora::commands {

inline constexpr std::string_view kQuickCaptureLabel = "quickcapture";
inline constexpr std::string_view kQuickCaptureAccelerator = "alt+space";

/// The reply of both capture commands: {"ok":true}.
struct CaptureReply {
  bool ok = true;
};

/// A capture command's outcome: the reply or the command error's JSON value.
using CaptureOutcome = std::expected<CaptureReply, json>;

void respond_capture_reply(Invocation& inv, CaptureOutcome outcome);

/// "alt+space", parsed.
std::expected<shell::Shortcut, std::string> quick_capture_shortcut();

struct CapturePosition {
  double x, y;
};

/// Horizontally centred on the primary monitor, 72 logical pixels below its
/// top edge; (520, 72) without monitor information.
CapturePosition quick_capture_position(const std::optional<app::MonitorInfo>& monitor);

/// The window's settings at a position.
app::WindowConfig quick_capture_window(CapturePosition at);

/// The internal error "cannot <operation> quick capture window: <error>".
GatewayError capture_window_error(std::string_view operation, std::string_view error);

std::expected<void, GatewayError> show_quick_capture(app::AppHandle& handle);

/// The hotkey handler: a press shows or hides the window (creating it the first
/// time); a release does nothing. A failure only writes a line to standard error.
void toggle_quick_capture(app::AppHandle& handle, app::ShortcutState state);

/// `capture_install_global_hotkey` (sync): registers alt+space afresh.
void capture_install_global_hotkey(Invocation& inv);

/// `capture_close` (sync): hides the window, if there is one.
void capture_close(Invocation& inv);

/// The rows of the capture commands (sync: they touch windows).
CommandTable capture_commands();

}  // namespace velmora::commands
