// The streamed chat completion: the request body, the frame parser fed in any
// chunking, and the stream read against the fake gateway on 127.0.0.1.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fake_gateway.hpp"
#include "gateway/chat_stream.hpp"
#include "gateway/client.hpp"
#include "gateway/error_mapping.hpp"

namespace velmora::gateway {
namespace {

using testing::FakeGateway;
using testing::FakeResponse;
using namespace std::chrono_literals;
using Kind = StreamItem::Kind;

// Every route and request count in these tests uses this path.
constexpr std::string_view kPath = "/v1/chat/completions";

// Builds one complete frame: a data line with a chunk whose delta content is `text` and whose
// finish_reason is null, ended by a blank line. `text` is spliced in without JSON escaping, so it
// must hold no quote or backslash.
std::string delta(std::string_view text) {
  return R"(data: {"choices":[{"delta":{"content":")" + std::string(text) + R"("},"finish_reason":null}]})" "\n\n";
}

// Feeds `body` cut at the given offsets, which must be ascending and within the body, then feeds
// what is left. It gathers the items of every call in order. For a 10-byte body and cuts {3, 7},
// the pieces are [0,3), [3,7) and [7,10).
std::vector<StreamItem> feed_in(std::string_view body, const std::vector<std::size_t>& cuts) {
  FrameParser parser;
  std::vector<StreamItem> items;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    auto part = parser.feed(body.substr(at, cut - at));
    items.insert(items.end(), part.begin(), part.end());
    at = cut;
  }
  auto part = parser.feed(body.substr(at));
  items.insert(items.end(), part.begin(), part.end());
  return items;
}

// One fresh parser fed once, so a frame that is not ended by a blank line gives no item.
std::vector<StreamItem> feed_whole(std::string_view body) { return FrameParser{}.feed(body); }

// Whitespace around the JSON is accepted, and "stream" becomes true even when sent as false. Keys
// are sorted at every depth: "a" before "model", and "b" before "z". Text that is not JSON is
// reported as InvalidRequest with the shown prefix; an array is refused with its own message.
TEST(ChatStreamBody, ForcesStreamingAndSortsKeys) {
  auto body = chat_request_body(" \n{\"model\":\"m\",\"stream\":false,\"a\":{\"z\":1,\"b\":2.5}}\t");
  ASSERT_TRUE(body);
  EXPECT_EQ(util::json_text(*body), R"({"a":{"b":2.5,"z":1},"model":"m","stream":true})");
  auto bad = chat_request_body("{nope");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), GatewayErrorKind::InvalidRequest);
  EXPECT_TRUE(bad.error().message().starts_with("request body must be valid JSON: ")) << bad.error().message();
  auto list = chat_request_body("[1]");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "request body must be a JSON object");
}

// The body mixes a comment, event and id fields, a data line ended by "\r\n" and then "\n", and
// one frame with two data lines. The finish frame with empty content gives only its reason, `{}`
// gives nothing, and the last frame has no blank line. The parser keeps reading after Done:
// "after" still arrives. Only one Done results from the two [DONE] spellings.
TEST(ChatFrameParser, GivesTheSameItemsWholeBytewiseAndInRandomChunks) {
  const std::string body = ": comment\n\nevent: message\nid: 4\n" + delta("Hel") + delta("lo") +
                           "data: {\"choices\":[{\"delta\":{\"content\":\"\"},\"finish_reason\":\"stop\"}]}\r\n\n" +
                           "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\ndata:{\"choices\":[{\"delta\":"
                           "{\"content\":\"b\"}}]}\n\ndata: {}\n\ndata: [DONE] \n\ndata:   [DONE]\n\n" +
                           delta("after") + "data: {\"choices\":[{\"delta\":{\"content\":\"unended\"}}]}\n";
  const std::vector<StreamItem> expected{
      {Kind::Delta, "Hel"}, {Kind::Delta, "lo"}, {Kind::FinishReason, "stop"}, {Kind::Delta, "a"},
      {Kind::Delta, "b"},   {Kind::Done, ""},    {Kind::Delta, "after"}};
  EXPECT_EQ(feed_whole(body), expected);
  // Every offset from 1 to size-1, so the body is fed one byte at a time.
  std::vector<std::size_t> every;
  for (std::size_t i = 1; i < body.size(); ++i) every.push_back(i);
  EXPECT_EQ(feed_in(body, every), expected);
  // A fixed seed keeps the 20 rounds the same on every run.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0;;) {
      // Chunks are 1 to 23 bytes long. The loop stops before reaching the end, so feed_in's final
      // call always feeds the tail.
      at += 1 + random() % 23;
      if (at >= body.size()) break;
      cuts.push_back(at);
    }
    EXPECT_EQ(feed_in(body, cuts), expected) << "round " << round;
  }
}

// A line holding only "\r" is not blank, so neither frame ends; both stay pending instead of being
// dropped.
TEST(ChatFrameParser, CrLfBlankLinesEndNoFrame) {
  FrameParser parser;
  EXPECT_TRUE(parser.feed("data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\r\n\r\ndata: [DONE]\r\n\r\n").empty());
  EXPECT_FALSE(parser.pending().empty());
}

// An error drops the delta already read in its own frame, and no item follows it, not even the
// complete "never" frame. An error that is null or a string gets a fixed message, while an empty
// message is kept as it is.
TEST(ChatFrameParser, ErrorsDiscardTheirFrameAndStopCutting) {
  EXPECT_EQ(feed_whole(delta("kept") + "data: {\"choices\":[{\"delta\":{\"content\":\"lost\"}}]}\n"
                                       "data: {\"error\":{\"message\":\"boom\"}}\n\n" + delta("never")),
            (std::vector<StreamItem>{{Kind::Delta, "kept"}, {Kind::Error, "boom"}}));
  EXPECT_EQ(feed_whole("data: {\"error\":null}\n\n"), (std::vector<StreamItem>{{Kind::Error, "in-stream dispatch error"}}));
  EXPECT_EQ(feed_whole("data: {\"error\":\"text\"}\n\n"),
            (std::vector<StreamItem>{{Kind::Error, "in-stream dispatch error"}}));
  EXPECT_EQ(feed_whole("data: {\"error\":{\"message\":\"\"}}\n\n"), (std::vector<StreamItem>{{Kind::Error, ""}}));
  // A byte that is not UTF-8, an upper-case field name and an array payload each give no item.
  EXPECT_EQ(feed_whole("data: \xff{\n\nDATA: [DONE]\n\ndata: [1]\n\n"), std::vector<StreamItem>{});
}

// Members come out in declaration order, and fields that are not set are written as null.
TEST(ChatStreamEvents, AreWrittenInDeclarationOrderWithNulls) {
  EXPECT_EQ(util::json_text(write_event(FirstFrameEvent{.job_id = "j"})),
            R"({"event":"first_frame","jobId":"j","quotaTier":null,"quotaRemainingJobs":null,"quotaRemainingTokens":null})");
  EXPECT_EQ(util::json_text(write_event(DeltaEvent{"hi"})), R"({"event":"delta","content":"hi"})");
  EXPECT_EQ(util::json_text(write_event(DoneEvent{})), R"({"event":"done","finishReason":null})");
  EXPECT_EQ(util::json_text(write_event(ErrorEvent{"x"})), R"({"event":"error","message":"x"})");
}

/// One stream against the fake: the events as written and the outcome.
struct Run {
  // The JSON text of each event, in the order the callback received them.
  std::vector<std::string> events;
  std::expected<void, GatewayError> outcome;
};

// Dereferences chat_request_body's result, so `body_json` must be a JSON object. EXPECT_TRUE is
// used because gtest's ASSERT macros need a function that returns void.
Run run_stream(const FakeGateway& fake, std::string_view body_json = R"({"model":"m","messages":[]})") {
  auto client = GatewayClient::create(fake.url());
  EXPECT_TRUE(client);
  Run run;
  run.outcome = stream_chat(*client, GatewayAuth::none(), *chat_request_body(body_json),
                            [&](const ChatStreamEvent& event) { run.events.push_back(util::json_text(write_event(event))); });
  return run;
}

// The first event when the answer carries none of the job or quota headers.
const std::string kFirstBare =
    R"({"event":"first_frame","jobId":null,"quotaTier":null,"quotaRemainingJobs":null,"quotaRemainingTokens":null})";

// Reading stops at [DONE]: "dropped", in the same chunk, and the "unread" chunk never show up. A
// delta without content gives no delta event, and done carries the last reason seen, "length". The
// request that was sent has sorted keys and stream forced to true.
TEST(ChatStream, RelaysDeltasThenDoneWithTheLastReasonAndStopsAtDone) {
  FakeGateway fake;
  fake.on("POST", std::string(kPath),
          {testing::event_stream({delta("He"), "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"length\"}]}\n\n",
                                  delta("y") + "data: [DONE]\n\n" + delta("dropped"), delta("unread")})});
  auto run = run_stream(fake, R"({"stream":false,"model":"m"})");
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(run.events, (std::vector<std::string>{kFirstBare, R"({"event":"delta","content":"He"})",
                                                  R"({"event":"delta","content":"y"})",
                                                  R"({"event":"done","finishReason":"length"})"}));
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, R"({"model":"m","stream":true})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
}

// Three answers end without [DONE]: an empty body, a frame with no blank line, and a frame ended
// by "\r\n\r\n". The replace swaps the frame's final "\n\n" for that ending. Each one still gives
// done with a null reason.
TEST(ChatStream, EmptyBodyAndUnendedFrameGiveDoneWithNull) {
  FakeGateway fake;
  fake.on("POST", std::string(kPath), {testing::event_stream({})});
  auto run = run_stream(fake);
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(run.events, (std::vector<std::string>{kFirstBare, R"({"event":"done","finishReason":null})"}));

  fake.on("POST", std::string(kPath), {testing::event_stream({"data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n"})});
  run = run_stream(fake);
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(run.events, (std::vector<std::string>{kFirstBare, R"({"event":"done","finishReason":null})"}));

  fake.on("POST", std::string(kPath), {testing::event_stream({delta("x").replace(delta("x").size() - 2, 2, "\r\n\r\n")})});
  run = run_stream(fake);
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(run.events, (std::vector<std::string>{kFirstBare, R"({"event":"done","finishReason":null})"}));
}

// After the error frame, "b" is never relayed, and the outcome carries the same message as the
// error event.
TEST(ChatStream, AnErrorInTheMiddleEndsWithInStreamError) {
  FakeGateway fake;
  fake.on("POST", std::string(kPath),
          {testing::event_stream({delta("a"), "data: {\"error\":{\"message\":\"node lost\"}}\n\n", delta("b")})});
  auto run = run_stream(fake);
  ASSERT_FALSE(run.outcome);
  EXPECT_EQ(run.outcome.error().kind(), GatewayErrorKind::InStreamError);
  EXPECT_EQ(run.outcome.error().message(), "node lost");
  EXPECT_EQ(run.events, (std::vector<std::string>{kFirstBare, R"({"event":"delta","content":"a"})",
                                                  R"({"event":"error","message":"node lost"})"}));
}

// The connection drops partway through the body after "a" was relayed. One request in all shows
// there is no retry once streaming has begun.
TEST(ChatStream, ACutBodyEndsWithErrorAndUnreachable) {
  FakeGateway fake;
  FakeResponse cut = testing::event_stream({delta("a"), "data: {\"choi"});
  cut.cut = FakeResponse::Cut::MidBody;
  fake.on("POST", std::string(kPath), {cut});
  auto run = run_stream(fake);
  ASSERT_FALSE(run.outcome);
  EXPECT_EQ(run.outcome.error().kind(), GatewayErrorKind::Unreachable);
  EXPECT_EQ(run.outcome.error().message(), "error decoding response body");
  EXPECT_EQ(run.events, (std::vector<std::string>{kFirstBare, R"({"event":"delta","content":"a"})",
                                                  R"({"event":"error","message":"error decoding response body"})"}));
  EXPECT_EQ(fake.count("POST", kPath), 1u);
}

// The first 503 is retried once, so two requests are made. With one 503 route, both tries get 503,
// and the result equals the mapping of that answer with empty quota headers. No event is sent, not
// even first_frame. A 401 is not retried.
TEST(ChatStream, Retries503OnceThenStreamsOrMapsTheSecondAnswer) {
  FakeGateway fake;
  fake.on("POST", std::string(kPath),
          {testing::json_response(503, R"({"error":{"type":"overloaded","message":"busy"}})"),
           testing::event_stream({delta("ok"), "data: [DONE]\n\n"})});
  auto run = run_stream(fake);
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(run.events, (std::vector<std::string>{kFirstBare, R"({"event":"delta","content":"ok"})",
                                                  R"({"event":"done","finishReason":null})"}));
  EXPECT_EQ(fake.count("POST", kPath), 2u);

  FakeGateway twice;
  twice.on("POST", std::string(kPath), {testing::json_response(503, R"({"error":{"message":"busy"}})")});
  run = run_stream(twice);
  ASSERT_FALSE(run.outcome);
  EXPECT_EQ(run.outcome.error(), map_error_response(503, {}, R"({"error":{"message":"busy"}})"));
  EXPECT_TRUE(run.events.empty());
  EXPECT_EQ(twice.count("POST", kPath), 2u);

  FakeGateway denied;
  denied.on("POST", std::string(kPath), {testing::json_response(401, R"({"error":{"message":"sign in"}})")});
  run = run_stream(denied);
  ASSERT_FALSE(run.outcome);
  EXPECT_EQ(run.outcome.error().kind(), GatewayErrorKind::Unauthorized);
  EXPECT_TRUE(run.events.empty());
  EXPECT_EQ(denied.count("POST", kPath), 1u);
}

// Nothing listens at the address, so the outcome is Unreachable and the callback never runs.
TEST(ChatStream, AnUnreachableGatewayRejectsAndSendsNothing) {
  auto client = GatewayClient::create(testing::closed_port_url());
  ASSERT_TRUE(client);
  int events = 0;
  auto outcome = stream_chat(*client, GatewayAuth::none(), *chat_request_body("{}"),
                             [&](const ChatStreamEvent&) { ++events; });
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), GatewayErrorKind::Unreachable);
  EXPECT_EQ(events, 0);
}

// An empty tier is kept as "", " +7" reads as 7, and 18446744073709551616 (2^64) does not fit in
// 64 bits, so it becomes null. Below, a job id holding a control byte is dropped, while the token
// count of 12 is kept.
TEST(ChatStream, FirstFrameCarriesTheJobIdAndQuotaFigures) {
  FakeGateway fake;
  FakeResponse answer = testing::event_stream({"data: [DONE]\n\n"});
  answer.headers.emplace_back("x-velmora-job-id", "job-42");
  answer.headers.emplace_back("x-velmora-quota-tier", "");
  answer.headers.emplace_back("x-velmora-quota-remaining-jobs", " +7");
  answer.headers.emplace_back("x-velmora-quota-remaining-tokens", "18446744073709551616");
  fake.on("POST", std::string(kPath), {answer});
  auto run = run_stream(fake);
  ASSERT_TRUE(run.outcome);
  ASSERT_EQ(run.events.size(), 2u);
  EXPECT_EQ(run.events[0],
            R"({"event":"first_frame","jobId":"job-42","quotaTier":"","quotaRemainingJobs":7,"quotaRemainingTokens":null})");

  EXPECT_EQ(first_frame_from({{"x-velmora-job-id", "j\x7f"}, {"x-velmora-quota-remaining-tokens", "12"}}),
            (FirstFrameEvent{.quota_remaining_tokens = 12}));
}

TEST(ChatStream, OtherRequestsAreAnsweredWhileAStreamRuns) {
  auto fake = std::make_unique<FakeGateway>();
  // A 600-second gap after the first piece holds the stream open while the status request is sent.
  fake->on("POST", std::string(kPath), {testing::event_stream({delta("first"), delta("late")}, 600s)});
  fake->on("GET", "/v1/status", {testing::json_response(200, R"({"ok":true})")});
  auto client = GatewayClient::create(fake->url());
  ASSERT_TRUE(client);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  std::thread streamer([&] {
    (void)stream_chat(*client, GatewayAuth::none(), *chat_request_body("{}"), [&](const ChatStreamEvent& event) {
      std::lock_guard lock(mutex);
      events.push_back(util::json_text(write_event(event)));
      changed.notify_all();
    });
  });
  {
    std::unique_lock lock(mutex);
    // Waiting for first_frame and the "first" delta ensures the stream is running before the
    // second request goes out.
    changed.wait(lock, [&] { return events.size() >= 2; });
  }
  auto status = client->send_json(HttpMethod::Get, "/v1/status", GatewayAuth::none(), std::nullopt, true);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->first, util::Json({{"ok", true}}));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(events.size(), 2u);  // the stream is still waiting for its next piece
  }
  fake.reset();  // skips the pending gap and ends the stream
  streamer.join();
  std::lock_guard lock(mutex);
  EXPECT_EQ(events.front(), kFirstBare);
  EXPECT_EQ(events[1], R"({"event":"delta","content":"first"})");
  // Ending the fake can end the stream either way, so only the kind of the last event is checked.
  EXPECT_TRUE(events.back().starts_with(R"({"event":"done")") || events.back().starts_with(R"({"event":"error")"));
}

}  // namespace
}  // namespace velmora::gateway
