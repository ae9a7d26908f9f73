/*
 * Microbenchmarks of the command layer and the runtime: looking up a name in the command table,
 * dispatching `smoke_ready` synchronously, the answer latency of an async command while others are
 * parked, pool throughput with four posting threads, and serving embedded assets. The async cases
 * pass their own two-entry command table to `dispatch_command` instead of the app's. The held
 * command blocks on two latches reached through globals, which must point at live latches before
 * it is dispatched. Latency is taken by a resolver the calling thread waits on until the
 * dispatcher answers.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "app/assets.hpp"
#include "commands/dispatcher.hpp"
#include "util/runtime.hpp"

namespace {

using namespace velmora;

// One name present in the table and one that differs only in its last letter, so each iteration
// times both a hit and a miss.
void BM_FindCommand(benchmark::State& state) {
  auto table = commands::command_table();
  for (auto _ : state) {
    benchmark::DoNotOptimize(commands::find_command("smoke_ready", table));
    benchmark::DoNotOptimize(commands::find_command("smoke_readz", table));
  }
}
BENCHMARK(BM_FindCommand);

class NullResolver final : public commands::Resolver {
 public:
  void resolve(commands::json) override {}
  void reject(commands::json) override {}
};

// NullResolver keeps no state, so one instance serves every iteration and only the dispatch itself
// is timed.
void BM_DispatchSync(benchmark::State& state) {
  auto resolver = std::make_shared<NullResolver>();
  for (auto _ : state) {
    commands::dispatch_command("smoke_ready", commands::Call{commands::json::object(), "main", resolver});
  }
}
BENCHMARK(BM_DispatchSync);

/// Signals the answer of one call.
class WaitingResolver final : public commands::Resolver {
 public:
  void resolve(commands::json) override { done(); }
  void reject(commands::json) override { done(); }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return done_; });
  }

 private:
  void done() {
    std::lock_guard lock(mutex_);
    done_ = true;
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
};

// `held` is a plain function pointer in the table and cannot capture, so it reaches the latches
// through these globals; they point at locals of the running benchmark and are valid only while it
// runs.
std::latch* g_held_started = nullptr;
std::latch* g_held_release = nullptr;
// Reports that it is running, then holds its worker until released, keeping one async slot busy.
void held(commands::Invocation& inv) {
  g_held_started->count_down();
  g_held_release->wait();
  inv.resolve(nullptr);
}
void trivial(commands::Invocation& inv) { inv.resolve(nullptr); }

const commands::CommandSpec kBenchCommands[] = {
    {"bench_held", commands::Mode::Async, &held},
    {"bench_trivial", commands::Mode::Async, &trivial},
};

/// Latency of a trivial async command, from dispatch to answer, while
/// `state.range(0)` other async commands are blocked; p50 and p99 over 1,000 calls.
void BM_TrivialAsyncWhileOthersBlocked(benchmark::State& state) {
  const auto blocked = static_cast<std::ptrdiff_t>(state.range(0));
  // `started` counts down once per held command; with 0 blocked it is already complete, so the
  // wait below returns at once. One count_down on `release` frees every held command.
  std::latch started(blocked), release(1);
  g_held_started = &started;
  g_held_release = &release;
  for (std::ptrdiff_t i = 0; i < blocked; ++i) {
    commands::dispatch_command("bench_held", commands::Call{commands::json::object(), "main",
                                                           std::make_shared<WaitingResolver>()},
                               kBenchCommands);
  }
  // Measuring starts only after every held command is running, so the trivial calls compete with
  // commands that really are blocked.
  started.wait();
  std::vector<double> micros;
  for (auto _ : state) {
    // Iterations(1) gives a single pass, so the samples are exactly the 1,000 calls of that pass.
    micros.clear();
    for (int i = 0; i < 1000; ++i) {
      auto resolver = std::make_shared<WaitingResolver>();
      auto begin = std::chrono::steady_clock::now();
      commands::dispatch_command("bench_trivial", commands::Call{commands::json::object(), "main", resolver},
                                 kBenchCommands);
      resolver->wait();
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
    }
  }
  release.count_down();
  std::sort(micros.begin(), micros.end());
  // With 1,000 samples the p50 is index 500 and the p99 is index 990.
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
BENCHMARK(BM_TrivialAsyncWhileOthersBlocked)->Arg(0)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);

/// Pool throughput: 4 threads post 10,000 tiny tasks each to a pool of its
/// own; tasks/s from the first post to the last task's end.
void BM_PoolThroughputFourPosters(benchmark::State& state) {
  constexpr int kPosters = 4, kPerPoster = 10000;
  runtime::ElasticPool pool;
  // Each round's latch outlives the bench: a worker may still be inside its
  // last count_down when the waiter wakes.
  std::deque<std::latch> latches;
  for (auto _ : state) {
    std::latch& done = latches.emplace_back(kPosters * kPerPoster);
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
      // Each poster posts 10,000 tasks; `done` reaches zero after all 40,000 have run.
      posters.emplace_back([&] {
        for (int i = 0; i < kPerPoster; ++i) pool.post([&] { done.count_down(); });
      });
    }
    // Joining the posters only means everything was posted; `done.wait` means everything has run.
    for (std::thread& poster : posters) poster.join();
    done.wait();
  }
  state.counters["tasks_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kPosters * kPerPoster, benchmark::Counter::kIsRate);
  // The pool's thread count after all rounds, read from `pool.threads()`.
  state.counters["threads"] = static_cast<double>(pool.threads());
}
BENCHMARK(BM_PoolThroughputFourPosters)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ServeAsset(benchmark::State& state) {
  app::AssetSet set(app::embedded_assets());
  // DenseRange(0, 4) indexes table entries 0 to 4, so the asset table needs at least five entries.
  std::string path(set.table()[state.range(0)].path);
  for (auto _ : state) benchmark::DoNotOptimize(set.serve(path));
  state.SetLabel(path);
}
BENCHMARK(BM_ServeAsset)->DenseRange(0, 4);

}  // namespace

BENCHMARK_MAIN();
