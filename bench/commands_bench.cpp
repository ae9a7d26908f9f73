// Commands through the dispatcher on a warm cache: gateway_get_models against
// the loopback fake, beside smoke_ready for the dispatch's own cost.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "app/services.hpp"
#include "commands/dispatcher.hpp"
#include "doubles.hpp"
#include "fake_gateway.hpp"

namespace {

using namespace velmora;

// Lets the benchmark thread block until the dispatcher answers, and records whether the call was
// resolved (true) or rejected (false); `answered_` is never reset, so each call needs a fresh
// instance.
class Waiter final : public commands::Resolver {
 public:
  void resolve(commands::json) override { done(true); }
  void reject(commands::json) override { done(false); }
  // The predicate form also returns at once when the answer came before `wait` was called, so an
  // early notify is not lost.
  bool wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return answered_; });
    return ok_;
  }

 private:
  // Both flags are set under the lock before notifying, so `wait` never sees `answered_` without
  // the matching `ok_`.
  void done(bool ok) {
    std::lock_guard lock(mutex_);
    answered_ = true;
    ok_ = ok;
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool answered_ = false, ok_ = false;
};

// Starts the whole service stack once against the fake, then times each dispatch from the call
// until the resolver hears back; the services handle is passed in the call, unlike the bare
// dispatch benchmarks.
void run_command(benchmark::State& state, const char* name) {
  testing::FakeGateway fake;
  // A model list of the size the network answers with.
  util::Json data = util::Json::array();
  for (int i = 0; i < 40; ++i) {
    data.push_back(util::Json{{"id", "model-" + std::to_string(i)}, {"object", "model"}, {"ownedBy", "velmora"},
                              {"nodes", 3}, {"minPricePerTokenWei", "1000"}, {"medianPricePerTokenWei", "2000"},
                              {"maxTokensPerSecond", 88.5}, {"medianTokensPerSecond", 61.0},
                              {"p50FirstTokenMs", 300}});
  }
  // The list is wrapped in `{"object":"list","data":[...]}`; at the end "upstream" reports how
  // many of the 20,000 reads actually reached the fake.
  fake.on("GET", "/v1/models", {testing::json_response(200, util::json_text(util::Json{{"object", "list"}, {"data", data}}))});
  testing::TestServices world;
  auto services = app::start_services(
      app::PlatformSeams{world.credentials, world.processes, world.opener, world.clock},
      app::make_headless_handle({}), app::StartupOptions{.default_gateway_url = fake.url()});
  std::vector<double> micros;
  for (auto _ : state) {
    auto waiter = std::make_shared<Waiter>();
    auto begin = std::chrono::steady_clock::now();
    // Empty arguments; a new Waiter per iteration because a Waiter answers only once.
    commands::dispatch_command(name, commands::Call{commands::json::object(), "main", waiter, nullptr, services->get()});
    if (!waiter->wait()) state.SkipWithError("the command failed");
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
  }
  std::sort(micros.begin(), micros.end());
  // With 20,000 samples the p50 is index 10,000 and the p99 is index 19,800 of the sorted times.
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  // kIsRate divides the iteration count by the elapsed time, giving commands answered per second.
  state.counters["per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["upstream"] = static_cast<double>(fake.count("GET", "/v1/models"));
}

void BM_GatewayGetModelsWarm(benchmark::State& state) { run_command(state, "gateway_get_models"); }
BENCHMARK(BM_GatewayGetModelsWarm)->Iterations(20000)->UseRealTime();

void BM_SmokeReady(benchmark::State& state) { run_command(state, "smoke_ready"); }
BENCHMARK(BM_SmokeReady)->Iterations(20000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
