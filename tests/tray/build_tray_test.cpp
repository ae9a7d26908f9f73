// The tray's setup hook on the real start-up over doubles: after it, the
// history answers `tray_recent_alerts` and a crash of the node reaches the
// desktop through the alert state.

#include <gtest/gtest.h>

#include <thread>

#include "commands/dispatcher.hpp"
#include "doubles.hpp"
#include "fake_gateway.hpp"
#include "recorder.hpp"
#include "tray_support.hpp"
#include "tray/tray.hpp"

namespace velmora::tray {
namespace {

using namespace std::chrono_literals;

TEST(BuildTray, RegistersTheHistoryAndWatchesTheNode) {
  // The tray's tasks hold the services for the rest of the run, as in the program.
  testing::TestServices& world = testing::lasting_services();
  app::AppServices& services = *world.services;
  ASSERT_EQ(services.states.alert_history, nullptr);

  // The poller's gateway refuses connections: its first cycle finds nothing to tell.
  ASSERT_TRUE(build_tray(services, TrayOptions{.gateway_url = testing::closed_port_url(),
                                               .poll_pause = 1h,
                                               .facility = std::make_shared<testing::FakeTray>(services.handle)}));
  ASSERT_NE(services.states.alert_history, nullptr);

  auto& supervisor = *services.states.node->supervisor;
  supervisor.set_failed("out of memory");
  supervisor.emit_sidecar_event(node_sidecar::SidecarEvent::exited(137));
  for (int i = 0; i < 400 && world.notifier->asked().empty(); ++i) std::this_thread::sleep_for(50ms);
  const std::string body = "Node process exited (code 137)\nout of memory";
  EXPECT_EQ(world.notifier->asked(), (std::vector<testing::RecordingNotifier::Shown>{{"Node crashed", body}}));

  auto recorder = std::make_shared<testing::Recorder>();
  commands::Call call{commands::json::object(), "main", recorder, nullptr, &services};
  ASSERT_TRUE(commands::dispatch_command("tray_recent_alerts", std::move(call)));
  ASSERT_TRUE(recorder->wait());
  ASSERT_EQ(recorder->value()["alerts"].size(), 1u);
  EXPECT_EQ(recorder->value()["alerts"][0]["body"], body);
  EXPECT_EQ(recorder->value()["alerts"][0]["rule"], "node-crashed");
}

}  // namespace
}  // namespace velmora::tray
