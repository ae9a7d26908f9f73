// Gateway records: decode, check and write of a 1,000-node list and of a full
// operator overview, from the parsed answer (as a cached read hands it on).

#include <benchmark/benchmark.h>

#include "gateway/nodes.hpp"
#include "gateway/operator.hpp"
#include "operator_samples.hpp"
#include "samples.hpp"

namespace {

using namespace velmora;

void BM_NodeList1000(benchmark::State& state) {
  util::Json answer = *util::parse_json(testing::sample_node_list_body(1000));
  for (auto _ : state) {
    auto list = gateway::read_checked<gateway::NodeList>(answer);
    util::Json written = gateway::write_node_list(*list);
    benchmark::DoNotOptimize(written);
  }
}
BENCHMARK(BM_NodeList1000)->Unit(benchmark::kMillisecond);

void BM_OperatorOverview(benchmark::State& state) {
  util::Json answer = *util::parse_json(testing::sample_operator_overview_body());
  for (auto _ : state) {
    auto overview = gateway::read_operator_overview(answer);
    util::Json written = gateway::write_record(*overview);
    benchmark::DoNotOptimize(written);
  }
}
BENCHMARK(BM_OperatorOverview)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
