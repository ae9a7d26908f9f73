/*
 * Creates, shows, hides and focuses a quick-capture window through the app handle, and registers
 * the global shortcut whose press toggles it. On a press the handler creates the window hidden at
 * a place derived from the primary monitor and then shows and focuses it; on later presses it
 * hides a visible window or shows and focuses a hidden one. The two commands install the shortcut
 * and hide the window, and both answer through respond_capture_reply with {"ok":true} or a
 * serialized command error.
 */
#include "commands/capture_cmd.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "app/config.hpp"
#include "commands/dispatcher.hpp"
#include "commands/reply.hpp"

namespace velmora::commands {
namespace {

// Logical pixels, shared by the position maths and the window settings so the centring matches the
// real width.
constexpr double kWidth = 560;
constexpr double kHeight = 420;
constexpr double kTopOffset = 72;
constexpr CapturePosition kWithoutMonitor{520, 72};

// Turns a gateway error into the JSON value that CaptureOutcome carries on failure.
json error_value(const GatewayError& error) { return json(to_command_error(error).serialize()); }

std::expected<void, GatewayError> toggle(app::AppHandle& handle) {
  if (!handle.has_window(kQuickCaptureLabel)) {
    // The window is created hidden and then shown and focused by show_quick_capture.
    auto created = handle.create_window(quick_capture_window(quick_capture_position(handle.primary_monitor())));
    // Something else may have made the window meanwhile; then it is used.
    if (!created && !handle.has_window(kQuickCaptureLabel)) {
      return std::unexpected(GatewayError::internal("cannot create quick capture window: " + created.error()));
    }
    return show_quick_capture(handle);
  }
  // An empty answer means the window vanished between the existence check and this query.
  std::optional<bool> visible = handle.window_visible(kQuickCaptureLabel);
  if (!visible) {
    return std::unexpected(GatewayError::internal("cannot inspect quick capture window: the window is gone"));
  }
  if (*visible) {
    if (auto hidden = handle.hide_window(kQuickCaptureLabel); !hidden) {
      return std::unexpected(capture_window_error("hide", hidden.error()));
    }
    return {};
  }
  return show_quick_capture(handle);
}

}  // namespace

void respond_capture_reply(Invocation& inv, CaptureOutcome outcome) {
  if (!outcome) return inv.reject(std::move(outcome.error()));
  json reply = json::object();
  reply["ok"] = outcome->ok;
  inv.resolve(std::move(reply));
}

std::expected<shell::Shortcut, std::string> quick_capture_shortcut() {
  return shell::parse_shortcut(kQuickCaptureAccelerator);
}

CapturePosition quick_capture_position(const std::optional<app::MonitorInfo>& monitor) {
  if (!monitor) return kWithoutMonitor;
  // A scale of zero or below is treated as 1 to avoid dividing by it.
  double scale = monitor->scale > 0 ? monitor->scale : 1;
  // Example: width 2880 at scale 2 is 1440 logical, (1440 - 560) * 0.5 = 440, so with left 0 and
  // top 0 the window sits at (440, 72); a monitor narrower than 560 logical pixels clamps the
  // offset to 0.
  double offset = std::max(0.0, (monitor->width / scale - kWidth) * 0.5);
  return {monitor->left / scale + offset, monitor->top / scale + kTopOffset};
}

app::WindowConfig quick_capture_window(CapturePosition at) {
  // Starts from the main window's settings so every field not set below is inherited from it.
  app::WindowConfig config = app::kMainWindow;
  config.label = kQuickCaptureLabel;
  config.url = "index.html?window=capture";
  config.title = "Velmora Quick Capture";
  config.width = kWidth;
  config.height = kHeight;
  config.min_width = kWidth;
  config.min_height = kHeight;
  config.resizable = false;
  config.decorations = false;
  config.always_on_top = true;
  config.skip_taskbar = true;
  config.visible = false;  // shown (and focused) right after it is made
  config.focus = false;
  config.x = at.x;
  config.y = at.y;
  return config;
}

GatewayError capture_window_error(std::string_view operation, std::string_view error) {
  std::string message = "cannot ";
  message += operation;
  message += " quick capture window: ";
  message += error;
  return GatewayError::internal(std::move(message));
}

std::expected<void, GatewayError> show_quick_capture(app::AppHandle& handle) {
  if (auto shown = handle.show_window(kQuickCaptureLabel, false); !shown) {
    return std::unexpected(capture_window_error("show", shown.error()));
  }
  if (auto focused = handle.focus_window(kQuickCaptureLabel); !focused) {
    return std::unexpected(capture_window_error("focus", focused.error()));
  }
  return {};
}

void toggle_quick_capture(app::AppHandle& handle, app::ShortcutState state) {
  // Releases and any other state are ignored, so one press toggles exactly once.
  if (state != app::ShortcutState::Pressed) return;
  if (auto toggled = toggle(handle); !toggled) {
    // There is no invocation to reject from a hotkey, so standard error is the only outlet.
    std::fprintf(stderr, "quick capture toggle failed: %s\n", toggled.error().message().c_str());
  }
}

void capture_install_global_hotkey(Invocation& inv) {
  app::AppHandle& handle = *inv.services().handle;
  // If the shortcut parses and is already registered it is removed first, so the fresh
  // registration replaces the old callback; a parse failure skips this and is reported below.
  if (quick_capture_shortcut() && handle.shortcut_registered(kQuickCaptureAccelerator)) {
    if (auto removed = handle.unregister_shortcut(kQuickCaptureAccelerator); !removed) {
      return respond_capture_reply(
          inv, std::unexpected(error_value(GatewayError::internal("cannot refresh quick capture hotkey: " + removed.error()))));
    }
  }
  auto shortcut = quick_capture_shortcut();
  std::expected<void, std::string> registered =
      shortcut ? handle.register_shortcut(kQuickCaptureAccelerator,
                                          [h = &handle](app::ShortcutState state) { toggle_quick_capture(*h, state); })
               : std::unexpected(shortcut.error());
  if (!registered) {
    return respond_capture_reply(
        inv, std::unexpected(error_value(GatewayError::internal("cannot register quick capture hotkey: " + registered.error()))));
  }
  respond_capture_reply(inv, CaptureReply{});
}

void capture_close(Invocation& inv) {
  app::AppHandle& handle = *inv.services().handle;
  // Without a window there is nothing to hide and the command still succeeds; no window is
  // created.
  if (handle.has_window(kQuickCaptureLabel)) {
    if (auto hidden = handle.hide_window(kQuickCaptureLabel); !hidden) {
      return respond_capture_reply(inv, std::unexpected(error_value(capture_window_error("hide", hidden.error()))));
    }
  }
  respond_capture_reply(inv, CaptureReply{});
}

namespace {

// Both rows are sync because they touch windows.
constexpr std::array kRows{
    CommandSpec{"capture_install_global_hotkey", Mode::Sync, &capture_install_global_hotkey},
    CommandSpec{"capture_close", Mode::Sync, &capture_close},
};

}  // namespace

CommandTable capture_commands() { return kRows; }

}  // namespace velmora::commands
