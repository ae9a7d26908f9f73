#pragma once
// The tray: built once when the event loop reports ready, it keeps the
// program present while its window is hidden. Here: the alert state shared by
// its watchers, the node health task that reports crashes and recoveries of
// the provider node, and the start of the gateway poller.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/services.hpp"
#include "node_sidecar/supervisor.hpp"
#include "tray/alerts.hpp"
#include "tray/poller.hpp"

namespace velmora::tray {

/// What the tray is told besides the app services.
struct TrayOptions {
  /// The gateway the poller watches: the one start-up's clients talk to.
  std::string gateway_url;
  std::chrono::milliseconds poll_pause = kPollPause;
};

/// The setup hook, on the event-loop thread, once, after every managed state
/// is registered: creates the alert state, registers its history for
/// `tray_recent_alerts`, and starts the node health task and the gateway
/// poller (detached: they run until the program ends).
std::expected<void, std::string> build_tray(app::AppServices& services, const TrayOptions& options);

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
