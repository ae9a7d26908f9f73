#include "tray/tray.hpp"

#include <future>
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
constexpr int kIconSize = 32;
constexpr std::string_view kMainWindow = "main";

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

/// The menu sync: one receive loop on a pool thread, which waits for the
/// next event no longer than until the next tick is due. An exit hands the
/// loop to a timer for the pause and resumes it afterwards.
class MenuSync : public std::enable_shared_from_this<MenuSync> {
 public:
  MenuSync(std::unique_ptr<NodeSupervisor::Events::Receiver> events, std::function<void()> refresh,
           LineSink diagnostics, std::chrono::milliseconds period)
      : events_(std::move(events)),
        refresh_(std::move(refresh)),
        diagnostics_(std::move(diagnostics)),
        period_(period),
        next_tick_(std::chrono::steady_clock::now()) {}

  void receive() {
    for (;;) {
      auto now = std::chrono::steady_clock::now();
      if (now >= next_tick_) {
        // A tick that fell due while the loop was busy fires now, once.
        next_tick_ += period_;
        if (next_tick_ <= now) next_tick_ = now + period_;
        refresh();
        continue;
      }
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_tick_ - now);
      NodeSupervisor::Events::Received received = events_->recv(wait);
      if (auto* event = std::get_if<SidecarEvent>(&received)) {
        if (event->kind == SidecarEvent::Kind::Exited) {
          // The supervisor records the state after the exit only after sending it.
          runtime::after(kExitSettle, [self = shared_from_this()] {
            self->refresh();
            self->receive();
          });
          return;
        }
        refresh();
      } else if (auto* lagged = std::get_if<NodeSupervisor::Events::Lagged>(&received)) {
        diagnostics_(fmt::format("tray: dropped {} supervisor events while syncing menu", lagged->skipped));
        refresh();
      } else if (std::holds_alternative<NodeSupervisor::Events::Closed>(received)) {
        return;
      }
    }
  }

 private:
  void refresh() { runtime::guarded("tray menu refresh", refresh_); }

  std::unique_ptr<NodeSupervisor::Events::Receiver> events_;
  std::function<void()> refresh_;
  LineSink diagnostics_;
  std::chrono::milliseconds period_;
  std::chrono::steady_clock::time_point next_tick_;
};

/// The refresh itself, on the main thread.
void refresh_here(app::AppServices& services) {
  std::shared_ptr<TrayMenuState> menu = services.states.tray_menu;
  if (!menu) return;
  std::shared_ptr<node_sidecar::NodeSidecarState> node = services.states.node;
  if (!node || !node->supervisor) return;
  TrayMenuView view = tray_menu_view(node->supervisor->supervisor_snapshot().state);
  // Each update on its own: one failing leaves the others to be tried.
  if (menu->status) (void)menu->status->set_text(fmt::format("Node: {}", view.label));
  if (menu->start) (void)menu->start->set_enabled(view.start_enabled);
  if (menu->stop) (void)menu->stop->set_enabled(view.stop_enabled);
}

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

std::vector<platform::TrayMenuEntry> tray_menu_entries() {
  return {
      {std::string(kToggleWindowId), "Show/Hide Window", true},
      {.separator = true},
      {std::string(kNodeStatusId), "Node: Idle", false},
      {std::string(kNodeStartId), "Start Node", true},
      {std::string(kNodeStopId), "Stop Node", false},
      {.separator = true},
      {std::string(kQuitId), "Quit", true},
  };
}

TrayMenuView tray_menu_view(SupervisorState state) {
  switch (state) {
    case SupervisorState::Idle:
      return {"Idle", true, false};
    case SupervisorState::Starting:
    case SupervisorState::Handshaking:
      return {"Starting", false, true};
    case SupervisorState::Ready:
      return {"Running", false, true};
    case SupervisorState::Stopping:
      return {"Stopping", false, true};
    case SupervisorState::Crashed:
      return {"Crashed", true, false};
  }
  return {"Idle", true, false};
}

std::expected<void, std::string> build_tray(app::AppServices& services, const TrayOptions& options) {
  // The alert state comes first: both watchers hand it their findings.
  auto history = std::make_shared<AlertHistory>();
  auto alerts = std::make_shared<TrayAlerts>(history, services.platform.notifier, services.platform.clock);

  // The menu and the icon; the icon stays with the desktop's tray for the run.
  std::shared_ptr<platform::TrayFacility> facility = options.facility ? options.facility : platform::system_tray();
  platform::TrayIconSpec spec{
      .id = std::string(kTrayIconId),
      .entries = tray_menu_entries(),
      .image_rgba = options.icon_rgba,
      .image_size = kIconSize,
      .on_menu_event = [&services, start = options.start_node](std::string_view id) {
        handle_tray_menu_event(services, start, id);
      },
  };
  auto items = facility->create(std::move(spec));
  if (!items) return std::unexpected(items.error());
  // Entries 3, 4 and 5 of the table: the status line, Start Node, Stop Node.
  if (items->size() < 5) return std::unexpected(std::string("the tray menu is incomplete"));
  services.states.tray_menu = std::make_shared<TrayMenuState>(TrayMenuState{(*items)[2], (*items)[3], (*items)[4]});

  // From here on `tray_recent_alerts` reads this history.
  services.states.alert_history = history;

  refresh_tray_menu(services);

  // Each task subscribes before it starts, so no event sent from now on is missed.
  std::shared_ptr<NodeSupervisor> supervisor = services.states.node->supervisor;
  sync_tray_menu(supervisor->subscribe(), [&services] { refresh_tray_menu(services); });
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

void refresh_tray_menu(app::AppServices& services) {
  if (!services.handle || services.handle->on_main_thread()) return refresh_here(services);
  // The menu belongs to the main thread: the work goes there and this thread
  // waits. A task the loop drops unrun (at the very end) ends the wait too.
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  services.handle->post_to_main([&services, done = std::move(done)]() mutable {
    runtime::guarded("tray menu refresh", [&] { refresh_here(services); });
    done.set_value();
  });
  finished.wait();
}

void toggle_main_window(app::AppHandle& handle) {
  if (!handle.has_window(kMainWindow)) return;
  // Only visibility counts: a minimised window is visible, and is hidden.
  if (handle.window_visible(kMainWindow).value_or(false)) {
    (void)handle.hide_window(kMainWindow);
    return;
  }
  (void)handle.show_window(kMainWindow, false);
  (void)handle.unminimize_window(kMainWindow);
  (void)handle.focus_window(kMainWindow);
}

void handle_tray_menu_event(app::AppServices& services, const StartNode& start_node, std::string_view id) {
  if (id == kToggleWindowId) {
    if (services.handle) toggle_main_window(*services.handle);
  } else if (id == kNodeStartId) {
    tray_start_action(services, start_node);
  } else if (id == kNodeStopId) {
    stop_node_from_tray(services);
  } else if (id == kQuitId) {
    quit_from_tray(services);
  }
}

void sync_tray_menu(std::unique_ptr<NodeSupervisor::Events::Receiver> events, std::function<void()> refresh,
                    LineSink diagnostics, std::chrono::milliseconds period) {
  auto sync = std::make_shared<MenuSync>(std::move(events), std::move(refresh), std::move(diagnostics), period);
  runtime::spawn([sync] { sync->receive(); });
}

void tray_start_action(app::AppServices& services, StartNode start_node, LineSink diagnostics) {
  runtime::spawn([&services, start_node = std::move(start_node), diagnostics = std::move(diagnostics)] {
    std::expected<void, std::string> started;
    if (start_node) {
      try {
        started = start_node(services);
      } catch (...) {
        started = std::unexpected("node start task failed: " + runtime::current_exception_type());
      }
    }
    if (!started) diagnostics(fmt::format("tray: start node failed: {}", started.error()));
    refresh_tray_menu(services);
  });
}

void stop_node_from_tray(app::AppServices& services, LineSink diagnostics) {
  runtime::spawn([&services, diagnostics = std::move(diagnostics)] {
    std::expected<bool, std::string> stopped = false;
    try {
      stopped = services.states.node->supervisor->supervisor_stop(false);
    } catch (...) {
      stopped = std::unexpected("node stop task failed: " + runtime::current_exception_type());
    }
    if (!stopped) diagnostics(fmt::format("tray: stop node failed: {}", stopped.error()));
    refresh_tray_menu(services);
  });
}

void quit_from_tray(app::AppServices& services) {
  runtime::spawn([&services] {
    // The node's process tree goes first; whatever the stop says, the program ends.
    try {
      (void)services.states.node->supervisor->supervisor_stop(false);
    } catch (...) {
      // Quit says nothing about the stop.
    }
    if (services.handle) services.handle->request_exit(0);
  });
}

}  // namespace velmora::tray
