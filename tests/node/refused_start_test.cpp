// A start the supervisor refuses still wipes the daemon's secrets before
// their memory goes back to the allocator. This binary's operator delete
// scans every block it releases while a scan is armed, so a node key or a
// keystore password released in the clear is seen wherever it was held.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "doubles.hpp"
#include "node_sidecar/supervisor.hpp"

namespace {

// The block's size sits in front of it: the scan reads the bytes that were
// asked for, never the allocator's slack (which a sanitizer keeps poisoned).
constexpr std::size_t kHeader = alignof(std::max_align_t);

// What the scan looks for, set while it is disarmed.
constexpr std::size_t kMaxNeedle = 128;
char g_needles[2][kMaxNeedle];
std::size_t g_needle_sizes[2] = {0, 0};
std::atomic<bool> g_armed{false};
std::atomic<int> g_found{0};

void scan_released(const void* block, std::size_t size) {
  for (int i = 0; i < 2; ++i) {
    if (g_needle_sizes[i] > 0 && memmem(block, size, g_needles[i], g_needle_sizes[i]) != nullptr) ++g_found;
  }
}

}  // namespace

void* operator new(std::size_t size) {
  auto* base = static_cast<unsigned char*>(std::malloc(kHeader + (size == 0 ? 1 : size)));
  if (base == nullptr) throw std::bad_alloc();
  std::memcpy(base, &size, sizeof size);
  return base + kHeader;
}

void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  auto* base = static_cast<unsigned char*>(block) - kHeader;
  if (g_armed.load(std::memory_order_acquire)) {
    std::size_t size = 0;
    std::memcpy(&size, base, sizeof size);
    scan_released(block, size);
  }
  std::free(base);
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace velmora::node_sidecar {
namespace {

using testing::FakeProcesses;
using testing::ManualClock;
using testing::ScriptedChild;

const std::string kKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const std::string kPassword = "9f2c5e0b7a1d4c3e8b6f0a2d5c7e9b1f3a5c7e9d0b2f4a6c8e0d2b4f6a8c0e2d";

/// Counts the releases of either secret in the clear between arm and disarm.
class ReleaseScan {
 public:
  ReleaseScan() {
    for (int i = 0; i < 2; ++i) {
      const std::string& needle = i == 0 ? kKey : kPassword;
      std::memcpy(g_needles[i], needle.data(), needle.size());
      g_needle_sizes[i] = needle.size();
    }
  }
  void arm() {
    g_found = 0;
    g_armed.store(true, std::memory_order_release);
  }
  int disarm() {
    g_armed.store(false, std::memory_order_release);
    return g_found.load();
  }
};

/// The daemon's variables as the launch builds them (built before a scan is
/// armed: building the map from a list copies its texts once).
std::map<std::string, std::string> secret_environment() {
  std::map<std::string, std::string> env;
  env["DAEMON_KEYSTORE_PASSWORD"] = kPassword;
  env["NETWORK"] = "arbitrumSepolia";
  env["NODE_PRIVATE_KEY"] = "0x" + kKey;
  return env;
}

DaemonLaunch launch_with(std::map<std::string, std::string> env, EventChannel channel = {}) {
  return DaemonLaunch{"/opt/node", "/opt/daemon.mjs", std::move(env), std::nullopt, std::nullopt, std::move(channel)};
}

TEST(RefusedStart, WipesTheKeyAndThePasswordBeforeTheirMemoryIsReleased) {
  ReleaseScan scan;
  {
    // The scan itself: a secret released in the clear is seen.
    auto copy = std::make_unique<std::string>("0x" + kKey);
    scan.arm();
    copy.reset();
    ASSERT_EQ(scan.disarm(), 1) << "the scan must see a key released unwiped";
  }

  struct Road {
    const char* name;
    const char* refusal;
  };
  const Road roads[] = {
      {"starting", "the node sidecar is already starting (stop it before starting again)"},
      {"ready", "the node sidecar is already ready (stop it before starting again)"},
      {"stopping", "the node sidecar is already stopping (stop it before starting again)"},
      {"poisoned", "supervisor state lock poisoned"},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    auto processes = std::make_shared<FakeProcesses>();
    auto supervisor = NodeSidecarState::create(processes, std::make_shared<ManualClock>()).supervisor;
    const std::string name = road.name;
    std::optional<std::expected<std::uint32_t, std::string>> refused;

    if (name == "stopping") {
      // The run's exited event reaches its channel while the stop waits for
      // it, with the record at stopping: a start from there is refused.
      std::weak_ptr<NodeSupervisor> weak = supervisor;
      auto env = std::make_shared<std::map<std::string, std::string>>(secret_environment());
      EventChannel channel = [weak, env, &refused](util::Json message) -> std::expected<void, std::string> {
        auto held = weak.lock();
        if (held && message["kind"] == "exited" && !refused) refused = held->supervisor_start(launch_with(std::move(*env)));
        return {};
      };
      processes->script(ScriptedChild{});
      ASSERT_TRUE(supervisor->supervisor_start(launch_with({}, std::move(channel))));
      scan.arm();
      ASSERT_TRUE(supervisor->supervisor_stop(false).value());
    } else {
      if (name == "poisoned") {
        supervisor->poison_for_test(NodeSupervisor::LockName::State);
      } else {
        processes->script(ScriptedChild{});
        ASSERT_TRUE(supervisor->supervisor_start(launch_with({})));
        if (name == "ready") supervisor->handle_daemon_line("handshake accepted by gateway");
      }
      auto env = secret_environment();
      scan.arm();
      refused = supervisor->supervisor_start(launch_with(std::move(env)));
    }
    EXPECT_EQ(scan.disarm(), 0) << "a secret went back to the allocator in the clear";
    ASSERT_TRUE(refused.has_value());
    ASSERT_FALSE(refused->has_value());
    EXPECT_EQ(refused->error(), road.refusal);
    EXPECT_EQ(processes->requests().size(), name == "poisoned" ? 0u : 1u) << "only the first run was spawned";
    (void)supervisor->supervisor_stop(true);
  }
}

}  // namespace
}  // namespace velmora::node_sidecar
