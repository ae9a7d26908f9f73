// Gateway client figures: a cached read, merged concurrent reads, and a full
// miss against the loopback fake compared with plain libcurl.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <vector>

#include "fake_gateway.hpp"
#include "gateway/client.hpp"
#include "gateway/record.hpp"

namespace {

using namespace velmora;
using namespace std::chrono_literals;

/// A model-list entry of the size the gateway answers with.
struct ModelRow {
  std::string id, name, price_in, price_out;
  std::uint64_t context = 0, nodes = 0;
  static constexpr std::string_view kRecordName = "ModelRow";
  // Hands the record visitor each JSON key with its field; the keys must match the body
  // model_list_body builds.
  template <class V>
  void members(V& v) {
    v("id", id);
    v("name", name);
    v("pricePerInputTokenWei", price_in);
    v("pricePerOutputTokenWei", price_out);
    v("contextLength", context);
    v("nodes", nodes);
  }
  // Chains the rules, non-empty id and both prices as wei decimals; result() gives an error if a
  // rule failed, an empty optional otherwise.
  std::optional<GatewayError> check() const {
    return gateway::Checks()
        .non_empty(id, "id")
        .wei_decimal(price_in, "price_per_input_token_wei")
        .wei_decimal(price_out, "price_per_output_token_wei")
        .result();
  }
};
struct ModelList {
  std::vector<ModelRow> data;
  static constexpr std::string_view kRecordName = "ModelList";
  template <class V>
  void members(V& v) {
    v("data", data);
  }
  // Applies each row's own check to every entry of the list.
  std::optional<GatewayError> check() const { return gateway::Checks().each(data).result(); }
};

std::string model_list_body(int entries) {
  util::Json data = util::Json::array();
  for (int i = 0; i < entries; ++i) {
    // `nodes` cycles through 0 to 6 with i % 7.
    data.push_back(util::Json{{"id", "model-" + std::to_string(i)}, {"name", "Model number " + std::to_string(i)},
                              {"pricePerInputTokenWei", "1000000000"}, {"pricePerOutputTokenWei", "3000000000"},
                              {"contextLength", 32768}, {"nodes", i % 7}});
  }
  return util::json_text(util::Json{{"data", data}});
}

// Takes the samples by value and sorts its own copy; with 2,000 samples the p50 is index 1,000 and
// the p99 is index 1,980.
void report(benchmark::State& state, std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

/// A cached read of a 200-entry model list: lookup, decode, checks and the written form.
void BM_CachedModelListRead(benchmark::State& state) {
  testing::FakeGateway fake;
  // The fake is set up once; after the first read, further reads of "models" within the 30 s
  // lifetime can come from the cache, and "upstream" shows how many reached the fake.
  fake.on("GET", "/v1/models", {testing::json_response(200, model_list_body(200))});
  auto client = *gateway::GatewayClient::create(fake.url());
  std::vector<double> micros;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    auto value = client.cached_get("models", 30s, "/v1/models", gateway::GatewayAuth::none());
    auto list = gateway::read_checked<ModelList>(*value);
    util::Json written = gateway::write_value(list->data);
    benchmark::DoNotOptimize(written);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
  }
  report(state, std::move(micros));
  state.counters["upstream"] = static_cast<double>(fake.count("GET", "/v1/models"));
}
BENCHMARK(BM_CachedModelListRead)->Iterations(2000);

/// 100 readers of one key at once against an answer that takes 300 ms.
void BM_MergedReaders(benchmark::State& state) {
  // A new fake and client each iteration, so the cache starts empty and every reader begins with a
  // miss.
  for (auto _ : state) {
    testing::FakeGateway fake;
    auto answer = testing::json_response(200, model_list_body(20));
    // The 300 ms delay keeps the first request in flight while the other readers arrive;
    // "upstream" then shows how many requests were sent and "wall_ms" how long all 100 took.
    answer.delay = 300ms;
    fake.on("GET", "/v1/models", {answer});
    auto client = *gateway::GatewayClient::create(fake.url());
    auto begin = std::chrono::steady_clock::now();
    std::vector<std::future<bool>> readers;
    for (int i = 0; i < 100; ++i) {
      // launch::async gives each reader its own thread, so all 100 ask at about the same time.
      readers.push_back(std::async(std::launch::async, [&] {
        return client.cached_get("models", 30s, "/v1/models", gateway::GatewayAuth::none()).has_value();
      }));
    }
    // get() blocks until each reader has finished.
    for (auto& r : readers) r.get();
    state.counters["wall_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    state.counters["upstream"] = static_cast<double>(fake.count("GET", "/v1/models"));
  }
}
BENCHMARK(BM_MergedReaders)->Iterations(1)->Unit(benchmark::kMillisecond);

// libcurl write callback that drops the body; returning size * count tells libcurl that every byte
// was taken, since a smaller return aborts the transfer.
std::size_t sink(char*, std::size_t size, std::size_t count, void*) { return size * count; }

/// A full miss through the client (build, send, map, parse) against one plain
/// libcurl transfer of the same URL, in the same run.
void BM_FullMissVersusLibcurl(benchmark::State& state) {
  testing::FakeGateway fake;
  fake.on("GET", "/v1/status", {testing::json_response(200, R"({"status":"ok","nodes":12,"version":"1.4.2"})")});
  auto client = *gateway::GatewayClient::create(fake.url());
  std::string url = fake.url() + "/v1/status";
  std::vector<double> ours, plain;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    auto value = client.send_json(gateway::HttpMethod::Get, "/v1/status", gateway::GatewayAuth::none(),
                                  std::nullopt, true);
    ours.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
    benchmark::DoNotOptimize(value);

    begin = std::chrono::steady_clock::now();
    // A fresh easy handle each iteration, so no connection carries over between the plain
    // transfers.
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &sink);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    plain.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
  }
  std::sort(ours.begin(), ours.end());
  std::sort(plain.begin(), plain.end());
  state.counters["ours_p50_us"] = ours[ours.size() / 2];
  state.counters["libcurl_p50_us"] = plain[plain.size() / 2];
  // Ratio of the medians: for example 120 µs against 100 µs gives 1.2; with 500 samples each
  // median is index 250.
  state.counters["ratio"] = ours[ours.size() / 2] / plain[plain.size() / 2];
}
BENCHMARK(BM_FullMissVersusLibcurl)->Iterations(500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
