#pragma once
// The tray: built once when the event loop reports ready, it keeps the
// program present while its window is hidden. Here: the icon and its menu,
// the task that keeps the menu in step with the node, the menu's node
// actions, the alert state shared by its watchers, the node health task that
// reports crashes and recoveries of the provider node, and the start of the
// gateway poller.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/icon.hpp"
#include "app/services.hpp"
#include "node_sidecar/supervisor.hpp"
#include "platform/tray.hpp"
#include "tray/alerts.hpp"
#include "tray/poller.hpp"

namespace velmora::tray {

/// Starts the node with the settings the console saved last: nothing, or the
/// error text. Blocks until the daemon is launched or the launch failed.
using StartNode = std::function<std::expected<void, std::string>(app::AppServices&)>;

/// What the tray is told besides the app services.
struct TrayOptions {
  /// The gateway the poller watches: the one start-up's clients talk to.
  std::string gateway_url;
  std::chrono::milliseconds poll_pause = build_settings::tray_poll_pause();
  /// Start Node's launch; none: the click only refreshes the menu.
  StartNode start_node;
  /// The desktop's tray; none: the system's.
  std::shared_ptr<platform::TrayFacility> facility;
  /// The application's default window icon, 32 x 32 RGBA; empty: no image.
  std::span<const std::uint8_t> icon_rgba = app::default_icon_rgba();
};

/// The menu's entry ids, the icon's id.
inline constexpr std::string_view kTrayIconId = "velmora-main-tray";
inline constexpr std::string_view kToggleWindowId = "v-tray-toggle-window";
inline constexpr std::string_view kNodeStatusId = "v-tray-node-status";
inline constexpr std::string_view kNodeStartId = "v-tray-node-start";
inline constexpr std::string_view kNodeStopId = "v-tray-node-stop";
inline constexpr std::string_view kQuitId = "v-tray-quit";

/// The seven menu entries as created, top to bottom.
std::vector<platform::TrayMenuEntry> tray_menu_entries();

/// The handles of the three entries that change: the status line, Start
/// Node and Stop Node. A managed state, registered by `build_tray`.
struct TrayMenuState {
  std::shared_ptr<platform::TrayMenuItem> status;
  std::shared_ptr<platform::TrayMenuItem> start;
  std::shared_ptr<platform::TrayMenuItem> stop;
};

/// What the menu shows for a supervisor state.
struct TrayMenuView {
  std::string_view label;
  bool start_enabled = false;
  bool stop_enabled = false;
};
TrayMenuView tray_menu_view(node_sidecar::SupervisorState state);

/// The setup hook, on the event-loop thread, once, after every managed state
/// is registered: creates the alert state, the menu and the icon, registers
/// the menu's handles and the alert history (for `tray_recent_alerts`),
/// refreshes the menu, and starts the menu sync, the node health task and
/// the gateway poller (detached: they run until the program ends). A failure
/// to create the menu or the icon is returned at once.
std::expected<void, std::string> build_tray(app::AppServices& services, const TrayOptions& options);

/// Writes the node's state into the menu. Any thread: from another thread
/// the work runs on the main thread while the caller waits. Does nothing
/// before the tray exists; failures of the updates are ignored.
void refresh_tray_menu(app::AppServices& services);

/// A click on a menu entry, by its id, on the main thread. The window toggle
/// runs at once; the node actions start detached tasks.
void handle_tray_menu_event(app::AppServices& services, const StartNode& start_node, std::string_view id);

/// Show/Hide Window: a visible main window (minimised or not) is hidden; a
/// hidden one is shown, restored and focused. Failures are ignored.
void toggle_main_window(app::AppHandle& handle);

/// The menu sync task: refreshes at once and every `period`, at once after a
/// log or milestone event, 350 ms after an exit (taking nothing else
/// meanwhile), and after a lag notice, which it reports as a line. It ends
/// when the broadcast closes.
void sync_tray_menu(std::unique_ptr<node_sidecar::NodeSupervisor::Events::Receiver> events,
                    std::function<void()> refresh, LineSink diagnostics = stderr_lines(),
                    std::chrono::milliseconds period = std::chrono::seconds(10));

/// The node actions of the menu, each a detached task. Start: the launch,
/// "tray: start node failed: {e}" on an error, then a refresh. Stop: a stop
/// without force, "tray: stop node failed: {e}" on an error, then a refresh.
/// Quit: a stop without force (its outcome dropped), then exit code 0.
void tray_start_action(app::AppServices& services, StartNode start_node, LineSink diagnostics = stderr_lines());
void stop_node_from_tray(app::AppServices& services, LineSink diagnostics = stderr_lines());
void quit_from_tray(app::AppServices& services);

/// A change of the node's health worth an alert.
struct NodeHealthEvent {
  enum class Kind : std::uint8_t { Crash, Recovery };
  Kind kind = Kind::Recovery;
  /// Crash: the supervisor's last error and the exit code of the exit.
  std::optional<std::string> last_error;
  std::optional<std::int32_t> exit_code;

  static NodeHealthEvent crash(std::optional<std::string> last_error, std::optional<std::int32_t> exit_code) {
    return {Kind::Crash, std::move(last_error), exit_code};
  }
  static NodeHealthEvent recovery() { return {}; }
};

/// The alert for a health event: "Node crashed" with the exit code and the
/// first 240 characters of the trimmed last error, or "Node back online".
AlertCandidate node_health_alert(const NodeHealthEvent& event);

/// Hands one candidate to the sink as a list of one.
void dispatch_candidate(const AlertSink& dispatch, AlertCandidate candidate);

/// The node health task, started on the pool: a crash is an exit after
/// which the supervisor reads crashed (looked at 350 ms after the exit
/// event, since the supervisor records the state only after sending it;
/// later events wait in the subscription meanwhile); a recovery is the next
/// ready milestone after a crash. It ends when the broadcast closes. The
/// supervisor is held weakly, so the task never keeps the broadcast open.
void watch_node_health(std::weak_ptr<node_sidecar::NodeSupervisor> supervisor,
                       std::unique_ptr<node_sidecar::NodeSupervisor::Events::Receiver> events, AlertSink dispatch,
                       LineSink diagnostics = stderr_lines());

}  // namespace velmora::tray
