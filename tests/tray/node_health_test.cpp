// Node health: the alert texts, and the task on a real supervisor's
// broadcast (events sent by the test, the crashed state set as the exit
// watcher would). Each scenario ends with a crash, so "nothing happened
// before it" is read from the order of what was dispatched.

#include <gtest/gtest.h>

#include "doubles.hpp"
#include "node_sidecar/supervisor.hpp"
#include "tray/tray.hpp"
#include "tray_support.hpp"

namespace velmora::tray {
namespace {

using node_sidecar::NodeSupervisor;
using node_sidecar::SidecarEvent;
using testing::DispatchRecord;
using testing::LineRecord;

TEST(NodeHealthAlert, CrashBodiesCarryTheCodeAndTheStartOfTheLastError) {
  std::string accented_300;
  for (int i = 0; i < 300; ++i) accented_300 += "\u00e9";
  std::string accented_240;
  for (int i = 0; i < 240; ++i) accented_240 += "\u00e9";
  struct Case {
    const char* name;
    NodeHealthEvent event;
    AlertCandidate alert;
  };
  const Case cases[] = {
      {"code and last lines",
       NodeHealthEvent::crash("stake too low\nshutting down", 1),
       {"Node crashed", "Node process exited (code 1)\nstake too low\nshutting down", kRuleNodeCrashed}},
      {"negative code", NodeHealthEvent::crash(std::nullopt, -1),
       {"Node crashed", "Node process exited (code -1)", kRuleNodeCrashed}},
      {"no code", NodeHealthEvent::crash("boom", std::nullopt),
       {"Node crashed", "Node process exited\nboom", kRuleNodeCrashed}},
      {"only white space adds no line", NodeHealthEvent::crash(" \n\t\u3000", 2),
       {"Node crashed", "Node process exited (code 2)", kRuleNodeCrashed}},
      {"empty adds no line", NodeHealthEvent::crash("", 2),
       {"Node crashed", "Node process exited (code 2)", kRuleNodeCrashed}},
      {"trimmed, then the first 240 characters, never half of one",
       NodeHealthEvent::crash("\n  " + accented_300 + "  \n", 137),
       {"Node crashed", "Node process exited (code 137)\n" + accented_240, kRuleNodeCrashed}},
      {"recovery", NodeHealthEvent::recovery(),
       {"Node back online", "Node reached Ready \u2014 serving the network again.", kRuleNodeRecovered}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(node_health_alert(c.event), c.alert);
  }
}

/// A supervisor, a subscription made before any event, and the task's sinks.
struct HealthWorld {
  std::shared_ptr<NodeSupervisor> supervisor =
      node_sidecar::NodeSidecarState::create(std::make_shared<testing::FakeProcesses>(),
                                             std::make_shared<testing::ManualClock>())
          .supervisor;
  std::unique_ptr<NodeSupervisor::Events::Receiver> events = supervisor->subscribe();
  std::shared_ptr<DispatchRecord> dispatched = std::make_shared<DispatchRecord>();
  std::shared_ptr<LineRecord> lines = LineRecord::make();

  void start() {
    watch_node_health(supervisor, std::move(events), DispatchRecord::sink(dispatched), LineRecord::sink(lines));
  }
  void send(SidecarEvent event) { supervisor->emit_sidecar_event(event); }
  /// The daemon died: the state is crashed by the time the task looks.
  void crash(std::optional<std::int32_t> code, std::string last_lines) {
    supervisor->set_failed(std::move(last_lines));
    send(SidecarEvent::exited(code));
  }
  void ready() { send(SidecarEvent::milestone("ready")); }
};

AlertCandidate crashed(std::int32_t code, std::string_view line) {
  return node_health_alert(NodeHealthEvent::crash(std::string(line), code));
}
const AlertCandidate kRecovered = node_health_alert(NodeHealthEvent::recovery());

// The task reads the last error 350 ms after the exit: a test waits for each
// crash alert before it sets the next one.

TEST(NodeHealthTask, ACrashThenARestartToReadyGiveOneAlertEach) {
  HealthWorld world;
  world.start();
  world.ready();  // a normal start: nothing
  world.crash(1, "stake too low\nexiting");
  world.dispatched->wait_for_candidates(1);
  world.send(SidecarEvent::log("restarting"));
  world.send(SidecarEvent::milestone("progress"));
  world.send(SidecarEvent::milestone("handshaking"));
  world.ready();
  world.ready();  // no crash since the last ready: nothing
  world.crash(2, "again");
  EXPECT_EQ(world.dispatched->wait_for_candidates(3),
            (std::vector<AlertCandidate>{crashed(1, "stake too low\nexiting"), kRecovered, crashed(2, "again")}));
  EXPECT_EQ(world.dispatched->wait_for(3).size(), 3u) << "each alert dispatched as a list of one";
}

TEST(NodeHealthTask, AnExitAfterARequestedStopRaisesNothing) {
  HealthWorld world;
  world.start();
  world.crash(1, "boom");
  world.dispatched->wait_for_candidates(1);
  ASSERT_EQ(world.supervisor->supervisor_stop(false), true);
  world.send(SidecarEvent::exited(0));  // the state reads idle: a stop
  world.ready();                        // handled after the exit's look at the state
  EXPECT_EQ(world.dispatched->wait_for_candidates(2), (std::vector<AlertCandidate>{crashed(1, "boom"), kRecovered}));
}

TEST(NodeHealthTask, TwoCrashesWithoutReadyGiveTwoCrashAlertsAndOneRecovery) {
  HealthWorld world;
  world.start();
  world.crash(1, "first");
  world.dispatched->wait_for_candidates(1);
  world.crash(std::nullopt, "second");
  world.dispatched->wait_for_candidates(2);
  world.ready();
  world.ready();
  world.crash(3, "third");
  EXPECT_EQ(world.dispatched->wait_for_candidates(4),
            (std::vector<AlertCandidate>{crashed(1, "first"),
                                         node_health_alert(NodeHealthEvent::crash("second", std::nullopt)), kRecovered,
                                         crashed(3, "third")}));
  EXPECT_TRUE(world.lines->lines().empty());
}

TEST(NodeHealthTask, AFallenBehindSubscriptionReportsTheSkippedEventsAndGoesOn) {
  HealthWorld world;
  for (int i = 0; i < 300; ++i) world.send(SidecarEvent::log("line " + std::to_string(i)));
  world.crash(1, "after the flood");  // the 301st event; the broadcast holds the newest 256
  world.start();
  EXPECT_EQ(world.dispatched->wait_for_candidates(1), (std::vector<AlertCandidate>{crashed(1, "after the flood")}));
  EXPECT_EQ(world.lines->lines(),
            (std::vector<std::string>{"tray: dropped 45 supervisor events while alerting"}));
}

}  // namespace
}  // namespace velmora::tray
