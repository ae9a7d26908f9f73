// The chat stream: the frame parser over 64 MiB in random chunk sizes, and
// deltas per second sustained from the loopback fake through the stream read.

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

#include "fake_gateway.hpp"
#include "gateway/chat_stream.hpp"
#include "gateway/client.hpp"

namespace {

using namespace velmora;

// Each frame is one complete event terminated by a blank line. Its content cycles through "token 0
// " to "token 999 ".
std::string delta_frame(int i) {
  return "data: {\"choices\":[{\"delta\":{\"content\":\"token " + std::to_string(i % 1000) + " \"}}]}\n\n";
}

// Whole frames are appended until the body reaches at least 64 MiB (67,108,864 bytes), so the last
// frame may push it slightly past that size.
void BM_FrameParser64MiB(benchmark::State& state) {
  std::string body;
  int frames = 0;
  while (body.size() < (64u << 20)) body += delta_frame(frames++);
  // The fixed seed makes the run reproducible. The generator is not reset, so each iteration cuts
  // the body at different points, giving chunks of 1 to 16,384 bytes.
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> size(1, 16384);
  std::size_t deltas = 0;
  for (auto _ : state) {
    // A fresh parser per iteration ensures that no partial frame carries over from the previous
    // pass.
    gateway::FrameParser parser;
    for (std::size_t at = 0; at < body.size();) {
      // The final chunk is clamped to the bytes that remain.
      std::size_t n = std::min(size(random), body.size() - at);
      // The sum counts the complete events that each chunk finishes, so frames split across chunks
      // are counted once when they complete.
      deltas += parser.feed(std::string_view(body).substr(at, n)).size();
      at += n;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(body.size()) * state.iterations());
  state.counters["deltas_per_s"] = benchmark::Counter(static_cast<double>(deltas), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameParser64MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The fake answers the chat POST with 20,000 delta frames followed by the [DONE] marker.
void BM_LoopbackDeltas(benchmark::State& state) {
  testing::FakeGateway fake;
  std::vector<std::string> pieces;
  for (int i = 0; i < 20000; ++i) pieces.push_back(delta_frame(i));
  pieces.push_back("data: [DONE]\n\n");
  fake.on("POST", "/v1/chat/completions", {testing::event_stream(pieces)});
  auto client = *gateway::GatewayClient::create(fake.url());
  std::size_t deltas = 0;
  for (auto _ : state) {
    auto ended = gateway::stream_chat(client, gateway::GatewayAuth::none(), util::Json{{"model", "m"}},
                                      [&](const gateway::ChatStreamEvent&) { ++deltas; });
    if (!ended) state.SkipWithError("the stream failed");
  }
  state.counters["deltas_per_s"] = benchmark::Counter(static_cast<double>(deltas), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoopbackDeltas)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
