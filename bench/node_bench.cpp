// The node supervisor: daemon lines through `handle_daemon_line` with two
// feeders and one subscriber draining the broadcast; the resident memory after
// a million lines; how long after a real daemon exits its exited event
// arrives; and how long a stop of a daemon with a grandchild takes.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "node_sidecar/supervisor.hpp"
#include "platform/seams.hpp"

namespace {

using namespace std::chrono_literals;
using velmora::node_sidecar::DaemonLaunch;
using velmora::node_sidecar::NodeSidecarState;
using velmora::node_sidecar::NodeSupervisor;
using velmora::node_sidecar::SidecarEvent;

std::shared_ptr<NodeSupervisor> make_supervisor() {
  return NodeSidecarState::create(velmora::platform::make_processes(), velmora::platform::make_system_clock()).supervisor;
}

double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

/// Lines per second with two feeders and one subscriber; the resident size
/// before and after a million lines shows that the ring and the broadcast stay bounded.
void BM_DaemonLines(benchmark::State& state) {
  auto supervisor = make_supervisor();
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> received{0};
  std::thread subscriber([&] {
    auto events = supervisor->subscribe();
    while (!done) {
      auto got = events->recv(50ms);
      if (std::holds_alternative<SidecarEvent>(got)) ++received;
    }
  });
  const std::string line(100, 'x');
  constexpr std::uint64_t kLines = 1'000'000;
  double before = 0, after = 0;
  for (auto _ : state) {
    before = resident_mib();
    auto feed = [&] {
      for (std::uint64_t i = 0; i < kLines / 2; ++i) supervisor->handle_daemon_line(line);
    };
    std::thread a(feed), b(feed);
    a.join();
    b.join();
    after = resident_mib();
  }
  done = true;
  subscriber.join();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLines));
  state.counters["rss_before_MiB"] = before;
  state.counters["rss_after_MiB"] = after;
  state.counters["received_share"] = static_cast<double>(received) / static_cast<double>(state.iterations() * kLines);
}
BENCHMARK(BM_DaemonLines)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

struct Scratch {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("velmora-node-bench-" + std::to_string(::getpid()));
  Scratch() { std::filesystem::create_directories(dir); }
  ~Scratch() { std::filesystem::remove_all(dir); }
  std::filesystem::path script(const std::string& name, const std::string& text) const {
    std::ofstream(dir / name) << text;
    return dir / name;
  }
};

void percentiles(benchmark::State& state, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

/// From the daemon's last act (printing the time) to its exited event.
void BM_ExitDetection(benchmark::State& state) {
  Scratch scratch;
  auto script = scratch.script("exit.sh", "date +%s%N\n");
  std::vector<double> latencies;
  for (auto _ : state) {
    auto supervisor = make_supervisor();
    auto events = supervisor->subscribe();
    if (!supervisor->supervisor_start(DaemonLaunch{"/bin/sh", script})) state.SkipWithError("start failed");
    std::int64_t printed = 0;
    for (;;) {
      auto got = events->recv(5s);
      auto* event = std::get_if<SidecarEvent>(&got);
      if (event == nullptr) break;
      if (event->kind == SidecarEvent::Kind::Log) printed = std::stoll(event->text);
      if (event->kind == SidecarEvent::Kind::Exited) {
        auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
        latencies.push_back(static_cast<double>(now - printed) / 1e6);
        break;
      }
    }
  }
  percentiles(state, latencies);
}
BENCHMARK(BM_ExitDetection)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

/// A stop of a running daemon whose child also runs: the call's duration.
void BM_StopWithGrandchild(benchmark::State& state) {
  Scratch scratch;
  auto script = scratch.script("tree.sh", "sleep 300 & echo started; wait\n");
  std::vector<double> latencies;
  for (auto _ : state) {
    auto supervisor = make_supervisor();
    auto events = supervisor->subscribe();
    if (!supervisor->supervisor_start(DaemonLaunch{"/bin/sh", script})) state.SkipWithError("start failed");
    while (std::holds_alternative<SidecarEvent>(events->recv(5s)) && supervisor->last_lines(1).empty()) {
    }
    auto start = std::chrono::steady_clock::now();
    (void)supervisor->supervisor_stop(false);
    latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  percentiles(state, latencies);
}
BENCHMARK(BM_StopWithGrandchild)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
