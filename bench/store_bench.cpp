// Credential store latency through the real Secret Service. Run it inside a
// private session: tests/support/private-session build/bench/bench_store

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/seams.hpp"
#include "doubles.hpp"
#include "wallet/keyring.hpp"
#include "wallet/session.hpp"

namespace {

using namespace velmora;

// Sorts a copy of the samples and reads the percentiles by index. With 200 iterations, p50 is
// sample 100 and p99 is sample 198 (200 × 99 / 100).
void report(benchmark::State& state, std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

void BM_StoreSet(benchmark::State& state) {
  auto store = platform::make_credential_store("velmora-desktop");
  // The same 200-character token is written on every iteration, so each call overwrites one entry
  // instead of adding new ones.
  wallet::SessionRecord record{.token = std::string(200, 't'), .wallet = "0xabc", .tier = "free", .exp_unix = 1};
  std::vector<double> micros;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    auto stored = wallet::store_session_record(*store, record);
    // The time is recorded before the error check, so a failed call still adds a sample before the
    // benchmark is marked as skipped.
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
    if (!stored) state.SkipWithError(stored.error().message().c_str());
  }
  report(state, std::move(micros));
}
BENCHMARK(BM_StoreSet)->Iterations(200)->Unit(benchmark::kMillisecond);

// One record is stored before the timed loop, so every timed read has something to find. The
// result of that setup write is discarded.
void BM_StoreGet(benchmark::State& state) {
  auto store = platform::make_credential_store("velmora-desktop");
  (void)wallet::store_session_record(*store, wallet::SessionRecord{.token = "t"});
  std::vector<double> micros;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    auto read = wallet::load_session_record(*store);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
    if (!read) state.SkipWithError(read.error().message().c_str());
  }
  report(state, std::move(micros));
}
BENCHMARK(BM_StoreGet)->Iterations(200)->Unit(benchmark::kMillisecond);

/// The automatic sign-in's path for a fresh stored session: one store read,
/// no request. Arg 0: the in-memory store; 1: the Secret Service.
void BM_EnsureFreshSession(benchmark::State& state) {
  // Arg 0 uses the in-memory double and Arg 1 uses the Secret Service. Both are held through the
  // base `CredentialStore` pointer, so the loop runs the same code either way.
  std::shared_ptr<platform::CredentialStore> store =
      state.range(0) == 0 ? std::shared_ptr<platform::CredentialStore>(std::make_shared<testing::MemoryCredentialStore>())
                          : platform::make_credential_store("velmora-desktop");
  // The record written below expires one day (86,400 s) after the current time, so it counts as
  // fresh for the whole run.
  auto clock = platform::make_system_clock();
  (void)wallet::store_session_record(
      *store, wallet::SessionRecord{.token = "t", .wallet = "w", .tier = "free", .exp_unix = clock->unix_seconds() + 86400});
  // The client is only built, never meant to be called. Any refresh is turned into an error below,
  // so a result is reported only when no request was made.
  auto client = *gateway::GatewayClient::create("http://127.0.0.1:9");
  for (auto _ : state) {
    auto fresh = wallet::ensure_fresh_session(client, *store, *clock);
    if (!fresh || fresh->refreshed) state.SkipWithError("the stored session was not used as it is");
  }
  // kIsRate divides the iteration count by elapsed time, which is wall-clock time because of
  // UseRealTime, giving calls per second.
  state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EnsureFreshSession)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
