// The tray menu under load, with the real tray icon on a GTK loop (run under
// a display and a session bus: xvfb-run -a dbus-run-session -- build/bench/bench_tray):
// - a refresh from a worker thread: one snapshot and three menu updates
//   carried out on the GTK thread while the worker waits;
// - the GTK loop's latency (a task posted every 5 ms, until it runs) while
//   a daemon prints 10,000 lines a second and the menu sync refreshes once per line.
// Prints percentiles; no pass or fail.

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "shell/main_queue.hpp"
#include "tray/tray.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// An application handle whose main thread is this GTK loop; no windows.
class LoopHandle final : public velmora::app::AppHandle {
 public:
  LoopHandle() : queue_(velmora::shell::MainQueue::create()) {}
  void post_to_main(std::move_only_function<void()> fn) override { queue_->post(std::move(fn)); }
  bool on_main_thread() const override { return queue_->on_loop_thread(); }
  void request_exit(int) override {}
  bool has_window(std::string_view) const override { return false; }
  std::expected<void, std::string> create_window(const velmora::app::WindowConfig&) override { return fail(); }
  std::expected<void, std::string> show_window(std::string_view, bool) override { return fail(); }
  std::expected<void, std::string> hide_window(std::string_view) override { return fail(); }
  std::expected<void, std::string> focus_window(std::string_view) override { return fail(); }
  std::optional<bool> window_visible(std::string_view) const override { return std::nullopt; }
  std::optional<velmora::app::MonitorInfo> primary_monitor() const override { return std::nullopt; }
  bool shortcut_registered(std::string_view) const override { return false; }
  std::expected<void, std::string> register_shortcut(std::string_view,
                                                     std::function<void(velmora::app::ShortcutState)>) override {
    return fail();
  }
  std::expected<void, std::string> unregister_shortcut(std::string_view) override { return fail(); }

 private:
  static std::expected<void, std::string> fail() { return std::unexpected(std::string("no windows here")); }
  std::shared_ptr<velmora::shell::MainQueue> queue_;
};

void report(const char* what, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  std::printf("%-58s n=%zu p50=%.3f ms p99=%.3f ms max=%.3f ms\n", what, ms.size(), at(0.5), at(0.99), ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  auto handle = std::make_shared<LoopHandle>();
  auto seams = velmora::app::system_seams();
  auto started = velmora::app::start_services(seams, handle);
  if (!started) return std::fprintf(stderr, "start-up failed: %s\n", started.error().detail.c_str()), 1;
  velmora::app::AppServices& services = **started;
  // The gateway poller needs somewhere to fail fast.
  velmora::tray::TrayOptions options{.gateway_url = "http://127.0.0.1:9", .poll_pause = 1h};
  if (auto built = velmora::tray::build_tray(services, options); !built) {
    return std::fprintf(stderr, "tray: %s\n", built.error().c_str()), 1;
  }

  std::thread driver([&] {
    // 1. Refreshes from a worker thread.
    std::vector<double> refresh;
    for (int i = 0; i < 3000; ++i) {
      auto start = Clock::now();
      velmora::tray::refresh_tray_menu(services);
      refresh.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    report("refresh from a worker (snapshot + 3 updates on GTK)", refresh);

    // 2. The loop's latency, idle and while a daemon prints 10,000 lines/s.
    auto measure = [&](std::chrono::milliseconds span) {
      std::vector<double> lateness;
      std::mutex mutex;
      auto end = Clock::now() + span;
      while (Clock::now() < end) {
        auto posted = Clock::now();
        handle->post_to_main([&, posted] {
          std::lock_guard lock(mutex);
          lateness.push_back(std::chrono::duration<double, std::milli>(Clock::now() - posted).count());
        });
        std::this_thread::sleep_for(5ms);
      }
      std::this_thread::sleep_for(200ms);
      std::lock_guard lock(mutex);
      return lateness;
    };
    report("GTK loop latency, idle", measure(3s));

    auto dir = std::filesystem::temp_directory_path() / ("velmora-tray-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto script = dir / "flood.sh";
    // 100 lines every 10 ms: 10,000 lines a second.
    std::ofstream(script) << "while :; do seq 1 100 | sed 's/^/line /'; sleep 0.01; done\n";
    auto& supervisor = *services.states.node->supervisor;
    // A reader of its own counts what the daemon sends, so the rate is known.
    std::atomic<bool> counting{true};
    std::atomic<std::uint64_t> events{0};
    std::thread counter([&, receiver = supervisor.subscribe()] {
      while (counting) {
        auto got = receiver->recv(50ms);
        if (std::holds_alternative<velmora::node_sidecar::SidecarEvent>(got)) ++events;
        if (auto* lag = std::get_if<velmora::node_sidecar::NodeSupervisor::Events::Lagged>(&got)) events += lag->skipped;
      }
    });
    if (!supervisor.supervisor_start(velmora::node_sidecar::DaemonLaunch{"/bin/sh", script})) {
      std::fprintf(stderr, "daemon start failed\n");
    }
    auto flood_start = Clock::now();
    report("GTK loop latency, daemon printing 10,000 lines/s", measure(5s));
    double seconds = std::chrono::duration<double>(Clock::now() - flood_start).count();
    (void)supervisor.supervisor_stop(true);
    counting = false;
    counter.join();
    std::printf("supervisor events during the flood: %.0f/s (each one a menu refresh)\n",
                static_cast<double>(events.load()) / seconds);
    std::filesystem::remove_all(dir);
    handle->post_to_main([] { gtk_main_quit(); });
  });
  gtk_main();
  driver.join();
  std::fflush(stdout);
  std::quick_exit(0);
}
