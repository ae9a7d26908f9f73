#include "tray/tray.hpp"

#include <variant>

#include <fmt/format.h>

#include "util/runtime.hpp"
#include "util/text.hpp"

namespace velmora::tray {
namespace {

using node_sidecar::NodeSupervisor;
using node_sidecar::SidecarEvent;
using node_sidecar::SupervisorState;

/// The supervisor sends an exit before it records the state that follows.
constexpr std::chrono::milliseconds kExitSettle{350};
/// How long one receive waits before waiting again; any long wait will do.
constexpr std::chrono::minutes kReceiveWait{60};
constexpr std::size_t kLastErrorChars = 240;

class NodeHealthWatch : public std::enable_shared_from_this<NodeHealthWatch> {
 public:
  NodeHealthWatch(std::weak_ptr<NodeSupervisor> supervisor, std::unique_ptr<NodeSupervisor::Events::Receiver> events,
                  AlertSink dispatch, LineSink diagnostics)
      : supervisor_(std::move(supervisor)),
        events_(std::move(events)),
        dispatch_(std::move(dispatch)),
        diagnostics_(std::move(diagnostics)) {}

  /// Receives on its pool thread until an exit calls for the pause (a timer,
  /// after which receiving resumes) or the broadcast closes.
  void receive() {
    for (;;) {
      NodeSupervisor::Events::Received received = events_->recv(kReceiveWait);
      if (auto* event = std::get_if<SidecarEvent>(&received)) {
        if (event->kind == SidecarEvent::Kind::Exited) {
          std::optional<std::int32_t> code = event->exit_code;
          runtime::after(kExitSettle, [self = shared_from_this(), code] {
            self->check_crash(code);
            self->receive();
          });
          return;
        }
        if (event->kind == SidecarEvent::Kind::Milestone && event->text == "ready" && crashed_) {
          crashed_ = false;
          dispatch_candidate(dispatch_, node_health_alert(NodeHealthEvent::recovery()));
        }
      } else if (auto* lagged = std::get_if<NodeSupervisor::Events::Lagged>(&received)) {
        diagnostics_(fmt::format("tray: dropped {} supervisor events while alerting", lagged->skipped));
      } else if (std::holds_alternative<NodeSupervisor::Events::Closed>(received)) {
        return;
      }
    }
  }

 private:
  void check_crash(std::optional<std::int32_t> exit_code) {
    std::shared_ptr<NodeSupervisor> supervisor = supervisor_.lock();
    if (!supervisor) return;
    node_sidecar::SupervisorSnapshot snapshot = supervisor->supervisor_snapshot();
    // Any other state means the exit followed a stop the user asked for.
    if (snapshot.state != SupervisorState::Crashed) return;
    crashed_ = true;
    dispatch_candidate(dispatch_, node_health_alert(NodeHealthEvent::crash(std::move(snapshot.last_error), exit_code)));
  }

  std::weak_ptr<NodeSupervisor> supervisor_;
  std::unique_ptr<NodeSupervisor::Events::Receiver> events_;
  AlertSink dispatch_;
  LineSink diagnostics_;
  /// From a crash alert to the next ready milestone, whatever the cool-down let through.
  bool crashed_ = false;
};

}  // namespace

AlertCandidate node_health_alert(const NodeHealthEvent& event) {
  if (event.kind == NodeHealthEvent::Kind::Recovery) {
    return {"Node back online", "Node reached Ready \u2014 serving the network again.", kRuleNodeRecovered};
  }
  std::string body = event.exit_code ? fmt::format("Node process exited (code {})", *event.exit_code)
                                     : std::string("Node process exited");
  if (event.last_error) {
    std::string_view last_error = util::trim(*event.last_error);
    if (!last_error.empty()) {
      body += '\n';
      body += util::first_code_points(last_error, kLastErrorChars);
    }
  }
  return {"Node crashed", std::move(body), kRuleNodeCrashed};
}

void dispatch_candidate(const AlertSink& dispatch, AlertCandidate candidate) {
  std::vector<AlertCandidate> one;
  one.push_back(std::move(candidate));
  dispatch(std::move(one));
}

void watch_node_health(std::weak_ptr<NodeSupervisor> supervisor,
                       std::unique_ptr<NodeSupervisor::Events::Receiver> events, AlertSink dispatch,
                       LineSink diagnostics) {
  auto watch = std::make_shared<NodeHealthWatch>(std::move(supervisor), std::move(events), std::move(dispatch),
                                                 std::move(diagnostics));
  runtime::spawn([watch] { watch->receive(); });
}

std::expected<void, std::string> build_tray(app::AppServices& services, const TrayOptions& options) {
  // The alert state comes first: both watchers hand it their findings.
  auto history = std::make_shared<AlertHistory>();
  auto alerts = std::make_shared<TrayAlerts>(history, services.platform.notifier, services.platform.clock);

  // From here on `tray_recent_alerts` reads this history.
  services.states.alert_history = history;

  // Subscribed before the task starts, so no event sent from now on is missed.
  std::shared_ptr<NodeSupervisor> supervisor = services.states.node->supervisor;
  watch_node_health(supervisor, supervisor->subscribe(), dispatch_to(alerts));

  PollerSettings poller{
      .gateway_url = options.gateway_url,
      .clock = services.platform.clock,
      .credentials = services.platform.credentials,
      .dispatch = dispatch_to(alerts),
      .pause = options.poll_pause,
  };
  runtime::spawn([poller = std::move(poller)]() mutable { (void)run_tray_poller(std::move(poller)); });
  return {};
}

}  // namespace velmora::tray
