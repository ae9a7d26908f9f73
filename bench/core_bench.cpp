#include <benchmark/benchmark.h>

#include "app/assets.hpp"
#include "commands/dispatcher.hpp"

namespace {

using namespace velmora;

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

void BM_DispatchSync(benchmark::State& state) {
  auto resolver = std::make_shared<NullResolver>();
  for (auto _ : state) {
    commands::dispatch_command("smoke_ready", commands::Call{commands::json::object(), "main", resolver});
  }
}
BENCHMARK(BM_DispatchSync);

void BM_ServeAsset(benchmark::State& state) {
  app::AssetSet set(app::embedded_assets());
  std::string path(set.table()[state.range(0)].path);
  for (auto _ : state) benchmark::DoNotOptimize(set.serve(path));
  state.SetLabel(path);
}
BENCHMARK(BM_ServeAsset)->DenseRange(0, 4);

}  // namespace

BENCHMARK_MAIN();
