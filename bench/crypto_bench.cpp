// Signing figures: an EIP-191 personal message (a sign-in message), an
// EIP-712 spending cap and an EIP-1559 transaction (an approve call), signed
// by the crypto module, then the same work done by ethers in Node in the same
// sitting as the baseline, and the ratio. Also the hash of about 96 KB of
// typed data: a chain of 1,200 struct types and 4,000 values.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "crypto/address.hpp"
#include "crypto/eip191.hpp"
#include "crypto/eip712.hpp"
#include "crypto/hex.hpp"
#include "crypto/transaction.hpp"
#include "oracle.hpp"
#include "transaction_oracle.hpp"
#include "typed_data_cases.hpp"

namespace {

using namespace velmora;

// The same key signs in the C++ benchmarks and in the ethers requests below, so both sides do
// identical work.
const std::string kKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

const std::string kMessage =
    "app.velmora.ai wants you to sign in with your Ethereum account:\n"
    "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23\n\nSign in to Velmora Desktop.\n\n"
    "URI: https://app.velmora.ai\nVersion: 1\nChain ID: 421614\nNonce: 8f3kq0v2m1\nIssued At: 2026-01-02T03:04:05Z";

// Parsed once for the C++ benchmark and again for the ethers request; large integers are given as
// decimal strings.
const char* kTypedData = R"({
  "types": {
    "EIP712Domain": [{"name": "name", "type": "string"}, {"name": "version", "type": "string"},
                     {"name": "chainId", "type": "uint256"}, {"name": "verifyingContract", "type": "address"}],
    "SpendingCap": [{"name": "requester", "type": "address"}, {"name": "settler", "type": "address"},
                    {"name": "maxSpendWei", "type": "uint256"}, {"name": "nonce", "type": "uint256"},
                    {"name": "deadline", "type": "uint256"}]
  },
  "primaryType": "SpendingCap",
  "domain": {"name": "Velmora CreditAccount", "version": "1", "chainId": 421614,
             "verifyingContract": "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"},
  "message": {"requester": "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23",
              "settler": "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
              "maxSpendWei": "5000000000000000000", "nonce": "1767323045123456789", "deadline": 1767326645}
})";

void BM_Eip191Sign(benchmark::State& state) {
  // The signer is built outside the loop, so only the signing is timed; SetItemsProcessed yields
  // the items_per_second that Reporter reads.
  auto signer = crypto::signer_from_stored_key(kKey);
  for (auto _ : state) benchmark::DoNotOptimize(crypto::sign_personal_message(*signer, kMessage));
  state.SetItemsProcessed(state.iterations());
}
// With five repetitions and aggregates only, a median row is reported, which is the figure the
// comparison table uses.
BENCHMARK(BM_Eip191Sign)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_Eip712Sign(benchmark::State& state) {
  auto signer = crypto::signer_from_stored_key(kKey);
  const util::Json typed = util::Json::parse(kTypedData);
  for (auto _ : state) benchmark::DoNotOptimize(crypto::sign_typed_data(*signer, typed));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Eip712Sign)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_Eip712LargeTypedData(benchmark::State& state) {
  // The bytes counter records the size of the JSON text that is hashed; no signature is made here,
  // and no items rate either, so this benchmark is not in the table.
  const util::Json typed = testing::chained_typed_data(1200, 4000);
  state.counters["bytes"] = static_cast<double>(util::json_text(typed).size());
  for (auto _ : state) benchmark::DoNotOptimize(crypto::typed_data_hash(typed));
}
BENCHMARK(BM_Eip712LargeTypedData)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// approve(spender, 5 tokens) on Arbitrum Sepolia with the fees a node quotes.
crypto::TransactionRequest approve_transaction() {
  crypto::TransactionRequest request;
  request.chain_id = 421614;
  request.nonce = 42;
  request.gas_limit = 60000;
  request.to = *crypto::parse_address("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
  request.data = *crypto::from_hex("095ea7b3" "000000000000000000000000fb6916095ca1df60bb79ce92ce3ea74c37c5d359"
                                   "0000000000000000000000000000000000000000000000004563918244f40000");
  // The same request is passed through oracle_transaction for ethers, so both sides sign identical
  // fields.
  request.fees = crypto::Eip1559Fees{0, 200'000'000};
  return request;
}

// Signing and encoding, the raw bytes and their hash.
void BM_TransactionSign(benchmark::State& state) {
  auto signer = crypto::signer_from_stored_key(kKey);
  const crypto::TransactionRequest request = approve_transaction();
  for (auto _ : state) benchmark::DoNotOptimize(crypto::sign_transaction(request, *signer));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TransactionSign)->Repetitions(5)->ReportAggregatesOnly(true);

// The encoding and hashing part alone, without the signature.
void BM_TransactionSigningHash(benchmark::State& state) {
  const crypto::TransactionRequest request = approve_transaction();
  // Subtracting this from BM_TransactionSign leaves roughly the cost of the signature itself.
  for (auto _ : state) benchmark::DoNotOptimize(crypto::signing_hash(request));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TransactionSigningHash)->Repetitions(5)->ReportAggregatesOnly(true);

// The console reporter, also keeping the median rate of each benchmark.
class Reporter : public benchmark::ConsoleReporter {
 public:
  // Receives the runs of each benchmark, keeps the median items_per_second under the function
  // name, then hands the runs on unchanged, so the console output stays as usual.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.aggregate_name != "median") continue;
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) median_rate[run.run_name.function_name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Keyed by function name, which is what Row.benchmark holds; benchmarks with no items rate never
  // appear.
  std::map<std::string, double> median_rate;
};

struct Spread {
  double median, low, high;
};

// The same signing in ethers: five timed runs after the oracle's warm-up.
std::optional<Spread> ethers_rate(testing::Oracle& oracle, nlohmann::json request) {
  // Five sorted rates: index 2 is the median, the ends are the low and high; any failed ask drops
  // the whole baseline.
  std::vector<double> rates;
  for (int i = 0; i < 5; ++i) {
    auto answer = oracle.ask(request);
    if (!answer) {
      std::fprintf(stderr, "ethers baseline failed: %s\n", answer.error().c_str());
      return std::nullopt;
    }
    rates.push_back((*answer)["perSecond"].get<double>());
  }
  std::sort(rates.begin(), rates.end());
  return Spread{rates[2], rates.front(), rates.back()};
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Arguments left after Initialize has taken the benchmark flags are unknown, and the program
  // exits with 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Reporter reporter;
  // Every C++ benchmark finishes before the first oracle request is made.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  testing::Oracle oracle;
  // Pairs the printed name, the benchmark whose median rate is looked up and the ethers request;
  // "count" is how many signings one ethers run does.
  struct Row {
    const char* name;
    const char* benchmark;
    nlohmann::json request;
  } rows[] = {
      {"EIP-191 sign", "BM_Eip191Sign",
       {{"op", "bench"}, {"kind", "personal"}, {"key", kKey}, {"message", kMessage}, {"count", 2000}}},
      {"EIP-712 sign", "BM_Eip712Sign",
       {{"op", "bench"}, {"kind", "typed"}, {"key", kKey}, {"typed", nlohmann::json::parse(kTypedData)},
        {"count", 1000}}},
      {"EIP-1559 sign", "BM_TransactionSign",
       {{"op", "bench"}, {"kind", "transaction"}, {"key", kKey}, {"tx", testing::oracle_transaction(approve_transaction())},
        {"count", 2000}}},
  };
  std::printf("\n%-14s %14s %26s %10s\n", "", "C++ /s", "ethers /s (min-max)", "ratio");
  for (const Row& row : rows) {
    auto ours = reporter.median_rate.find(row.benchmark);
    if (ours == reporter.median_rate.end()) continue;  // filtered out
    auto theirs = ethers_rate(oracle, row.request);
    // A failed baseline has already printed its error; the program then exits with 1.
    if (!theirs) return 1;
    // The ratio divides the two medians: for example 20,000/s against 4,000/s prints 5.0x.
    std::printf("%-14s %14.0f %9.0f (%6.0f-%6.0f) %9.1fx\n", row.name, ours->second, theirs->median, theirs->low,
                theirs->high, ours->second / theirs->median);
  }
  return 0;
}
