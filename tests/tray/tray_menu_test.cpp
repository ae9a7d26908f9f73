// The tray's menu over an in-memory tray: its entries, the labels of the
// node's states, refreshes from any thread, the clicks, the sync task on a
// real broadcast, and the node actions on the real supervisor.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/tray_commands.hpp"
#include "doubles.hpp"
#include "files.hpp"
#include "fake_gateway.hpp"
#include "tray/tray.hpp"
#include "tray_support.hpp"

namespace velmora::tray {
namespace {

using namespace std::chrono_literals;
using node_sidecar::SidecarEvent;
using node_sidecar::SupervisorState;

/// Waits (at most 20 s) for `check`.
template <class F>
bool eventually(F check) {
  for (int i = 0; i < 400; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return check();
}

TEST(TrayMenu, StatesShowTheirLabelAndEnableStartOrStop) {
  struct Row {
    SupervisorState state;
    std::string_view label;
    bool start;
    bool stop;
  };
  for (const Row& row : {Row{SupervisorState::Idle, "Idle", true, false},
                         Row{SupervisorState::Starting, "Starting", false, true},
                         Row{SupervisorState::Handshaking, "Starting", false, true},
                         Row{SupervisorState::Ready, "Running", false, true},
                         Row{SupervisorState::Stopping, "Stopping", false, true},
                         Row{SupervisorState::Crashed, "Crashed", true, false}}) {
    SCOPED_TRACE(row.label);
    TrayMenuView view = tray_menu_view(row.state);
    EXPECT_EQ(view.label, row.label);
    EXPECT_EQ(view.start_enabled, row.start);
    EXPECT_EQ(view.stop_enabled, row.stop);
  }
}

/// The real start-up over doubles, with the tray built on an in-memory tray.
/// As in the program, the tray's tasks hold the services for the rest of the
/// run, so they are never destroyed.
struct TrayWorld {
  std::shared_ptr<std::atomic<int>> exit_seen = std::make_shared<std::atomic<int>>(-1);
  testing::TestServices& world = testing::lasting_services([seen = exit_seen](int code) { *seen = code; });
  std::atomic<int>& exit_code = *exit_seen;
  app::AppServices& services = *world.services;
  std::shared_ptr<testing::FakeTray> tray = std::make_shared<testing::FakeTray>(services.handle);
  std::shared_ptr<std::atomic<int>> starts = std::make_shared<std::atomic<int>>(0);

  std::expected<void, std::string> build(StartNode start = {}) {
    return build_tray(services, TrayOptions{.gateway_url = testing::closed_port_url(),
                                            .poll_pause = 1h,
                                            .start_node = std::move(start),
                                            .facility = tray});
  }
};

TEST(TrayMenu, BuiltWithSevenEntriesTheIconAndAFirstRefresh) {
  TrayWorld w;
  ASSERT_TRUE(w.build());
  EXPECT_EQ(w.tray->id(), "velmora-main-tray");
  EXPECT_EQ(w.tray->image_size(), 32);
  EXPECT_EQ(w.tray->image_bytes(), 32u * 32u * 4u);
  struct Row {
    std::string_view id;
    std::string_view text;
    bool enabled;
    bool separator;
  };
  const std::vector<Row> expected = {
      {"v-tray-toggle-window", "Show/Hide Window", true, false}, {"", "", true, true},
      {"v-tray-node-status", "Node: Idle", false, false},        {"v-tray-node-start", "Start Node", true, false},
      {"v-tray-node-stop", "Stop Node", false, false},           {"", "", true, true},
      {"v-tray-quit", "Quit", true, false},
  };
  auto entries = w.tray->entries();
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].entry.id, expected[i].id);
    EXPECT_EQ(entries[i].entry.text, expected[i].text);
    EXPECT_EQ(entries[i].entry.separator, expected[i].separator);
    if (!expected[i].separator) {
      EXPECT_EQ(entries[i].entry.enabled, expected[i].enabled);
    }
  }
  // The first refresh ran from the hook itself; the sync task's first tick follows at once.
  EXPECT_GE(entries[2].updates, 1);
  EXPECT_NE(w.services.states.tray_menu, nullptr);
  EXPECT_NE(w.services.states.alert_history, nullptr);
}

TEST(TrayMenu, AFailingTrayEndsTheHookBeforeAnythingIsRegistered) {
  testing::TestServices world;
  auto tray = std::make_shared<testing::FakeTray>(world.services->handle, "no tray facility");
  auto built = build_tray(*world.services, TrayOptions{.gateway_url = testing::closed_port_url(), .facility = tray});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "no tray facility");
  EXPECT_EQ(world.services->states.tray_menu, nullptr);
  EXPECT_EQ(world.services->states.alert_history, nullptr);
}

TEST(TrayMenu, RefreshBeforeTheTrayDoesNothingAndFromAWorkerRunsOnTheMainThread) {
  TrayWorld w;
  refresh_tray_menu(w.services);  // no tray yet: nothing to update, nothing fails
  ASSERT_TRUE(w.build());
  w.services.states.node->supervisor->set_failed("gone");
  // This thread is not the main thread: the updates are carried out there, and done on return.
  int before = w.tray->entry(kNodeStatusId).updates;
  refresh_tray_menu(w.services);
  auto status = w.tray->entry(kNodeStatusId);
  EXPECT_GT(status.updates, before);
  EXPECT_EQ(status.entry.text, "Node: Crashed");
  EXPECT_TRUE(w.tray->entry(kNodeStartId).entry.enabled);
  EXPECT_FALSE(w.tray->entry(kNodeStopId).entry.enabled);
  for (const auto& e : w.tray->entries()) EXPECT_FALSE(e.off_main_thread) << e.entry.id;
}

TEST(TrayMenu, StatusLineAndUnknownIdsDoNothingStopOnIdleLogsNothing) {
  TrayWorld w;
  auto lines = testing::LineRecord::make();
  ASSERT_TRUE(w.build([starts = w.starts](app::AppServices&) -> std::expected<void, std::string> {
    ++*starts;
    return {};
  }));
  for (std::string_view id : {"v-tray-node-status", "v-tray-unknown", ""}) w.tray->click(id);
  EXPECT_EQ(*w.starts, 0);
  EXPECT_EQ(w.exit_code, -1);

  // Stop Node on an idle node: refreshed, nothing said.
  int before = w.tray->entry(kNodeStopId).updates;
  stop_node_from_tray(w.services, testing::LineRecord::sink(lines));
  EXPECT_GT(w.tray->wait_for_updates(kNodeStopId, before + 1).updates, before);
  EXPECT_TRUE(lines->lines().empty());

  w.tray->click(kNodeStartId);
  EXPECT_TRUE(eventually([&] { return *w.starts == 1; }));
}

TEST(TrayMenu, StartFailuresAreOneLineThenARefresh) {
  struct Row {
    std::function<std::expected<void, std::string>(app::AppServices&)> start;
    std::string line;
  };
  const std::vector<Row> rows = {
      {[](app::AppServices&) -> std::expected<void, std::string> { return std::unexpected(std::string("no Node.js")); },
       "tray: start node failed: no Node.js"},
      {[](app::AppServices&) -> std::expected<void, std::string> { throw std::runtime_error("boom"); },
       "tray: start node failed: node start task failed: std::runtime_error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    TrayWorld w;
    ASSERT_TRUE(w.build());
    auto lines = testing::LineRecord::make();
    int before = w.tray->entry(kNodeStatusId).updates;
    tray_start_action(w.services, row.start, testing::LineRecord::sink(lines));
    ASSERT_TRUE(eventually([&] { return !lines->lines().empty(); }));
    EXPECT_EQ(lines->lines(), std::vector<std::string>{row.line});
    EXPECT_GT(w.tray->wait_for_updates(kNodeStatusId, before + 1).updates, before);
  }
}

TEST(TrayMenu, QuitStopsTheNodeThenExitsWithZero) {
  TrayWorld w;
  ASSERT_TRUE(w.build());
  w.tray->click(kQuitId);
  EXPECT_TRUE(eventually([&] { return w.exit_code == 0; }));
}

/// A sync task on a broadcast of its own; each refresh notes the phase it
/// saw, and a refresh in the phase `hold` waits until released.
struct SyncWorld {
  node_sidecar::NodeSupervisor::Events events{node_sidecar::NodeSupervisor::kBroadcastSlots};
  std::shared_ptr<testing::LineRecord> lines = testing::LineRecord::make();
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> phases;
    int phase = 0;
    bool holding = false;
    bool released = false;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  static constexpr int kHold = 99;

  SyncWorld() {
    sync_tray_menu(
        events.subscribe(),
        [shared = shared] {
          std::unique_lock lock(shared->mutex);
          shared->phases.push_back(shared->phase);
          if (shared->phase == kHold) {
            shared->holding = true;
            shared->changed.notify_all();
            shared->changed.wait(lock, [&] { return shared->released; });
          }
          shared->changed.notify_all();
        },
        testing::LineRecord::sink(lines), 1h);
  }
  void set_phase(int phase) {
    std::lock_guard lock(shared->mutex);
    shared->phase = phase;
  }
  /// Waits (at most 20 s) until `n` refreshes have begun; returns their phases.
  std::vector<int> refreshes(std::size_t n) {
    std::unique_lock lock(shared->mutex);
    shared->changed.wait_for(lock, 20s, [&] { return shared->phases.size() >= n; });
    return shared->phases;
  }
};

TEST(TrayMenuSync, TicksAtOnceRefreshesOnEachEventAndLaterAfterAnExit) {
  SyncWorld w;
  // The first tick comes at once, with no event.
  EXPECT_EQ(w.refreshes(1).size(), 1u);
  w.events.send(SidecarEvent::log("line"));
  w.events.send(SidecarEvent::milestone("ready"));
  EXPECT_EQ(w.refreshes(3).size(), 3u);

  // The supervisor records the state after an exit only after sending it:
  // the refresh that follows the exit reads what came after.
  w.set_phase(1);
  w.events.send(SidecarEvent::exited(3));
  w.set_phase(2);
  auto phases = w.refreshes(4);
  ASSERT_EQ(phases.size(), 4u);
  EXPECT_EQ(phases[3], 2);
  EXPECT_TRUE(w.lines->lines().empty());
}

TEST(TrayMenuSync, ASubscriptionThatFallsBehindSaysHowFarThenRefreshes) {
  SyncWorld w;
  ASSERT_EQ(w.refreshes(1).size(), 1u);
  w.set_phase(SyncWorld::kHold);
  w.events.send(SidecarEvent::log("slow"));
  {
    std::unique_lock lock(w.shared->mutex);
    ASSERT_TRUE(w.shared->changed.wait_for(lock, 20s, [&] { return w.shared->holding; }));
    w.shared->phase = 3;
  }
  // While that refresh is held, 300 more events: 44 more than the broadcast keeps.
  for (int i = 0; i < 300; ++i) w.events.send(SidecarEvent::log("flood"));
  {
    std::lock_guard lock(w.shared->mutex);
    w.shared->released = true;
    w.shared->changed.notify_all();
  }
  // The lag's own refresh, then one for each of the 256 events still held.
  EXPECT_EQ(w.refreshes(2 + 1 + 256).size(), 2u + 1u + 256u);
  EXPECT_EQ(w.lines->lines(), std::vector<std::string>{"tray: dropped 44 supervisor events while syncing menu"});
}

/// A private data folder for the settings file, set before anything in the
/// process asks where the data folder is (the system reads it once).
const std::filesystem::path& private_data_home() {
  static testing::TempDir* dir = [] {
    auto* made = new testing::TempDir();
    ::setenv("XDG_DATA_HOME", made->path().c_str(), 1);
    return made;
  }();
  return dir->path();
}
const bool kPrivateDataHome = !private_data_home().empty();

struct SavedSettings {
  std::filesystem::path file = private_data_home() / "ai.velmora.desktop" / "velmora-desktop" / "node-config.json";
  SavedSettings() { std::filesystem::remove(file); }
  void write(std::string_view text) const {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
};

TEST(StartNodeFromTray, UnusableOrInvalidSettingsLeaveTheNodeAlone) {
  struct Row {
    std::optional<std::string> file;  // none: no file at all
    std::string error_start;
  };
  const std::vector<Row> rows = {
      {std::nullopt, "no usable saved node config: No such file or directory"},
      {std::string("{\"ollamaUrl\":\"\xff\"}"), "no usable saved node config: stream did not contain valid UTF-8"},
      {std::string(""), "saved node config is invalid: syntax error: end of input"},
      {std::string(R"({"ollamaUrl":"u","models":[],"stakeVelmDecimal":"1"})"),
       "saved node config is invalid: missing field `autoFaucet` (line 1, column 52)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error_start);
    SavedSettings saved;
    if (row.file) saved.write(*row.file);
    testing::TestServices world;
    auto started = commands::start_node_from_tray(*world.services);
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with(row.error_start)) << started.error();
    EXPECT_EQ(world.services->states.node->supervisor->supervisor_snapshot().state, SupervisorState::Idle);
    EXPECT_TRUE(world.processes->requests().empty());
  }
}

}  // namespace
}  // namespace velmora::tray
