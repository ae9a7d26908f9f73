/*
 * Exercises the command dispatcher with a table of test commands, kExtra, which dispatch_command
 * searches along with the built-in commands. The tests cover name matching, which built-ins run
 * synchronously, argument readers and their error texts, rejections for exceptions and missing
 * replies, concurrency of async commands, secret arguments, service access, the smoke_ready marker
 * writer and channels. Each call goes through call(), which passes a fresh Recorder as the reply
 * target and returns it, so tests wait on it and then read its count, ok flag and value. Some
 * entries share globals that a test must set before calling them: g_body_runs, g_started and
 * g_release.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <latch>
#include <limits>
#include <set>

#include "commands/dispatcher.hpp"
#include "commands/smoke.hpp"
#include "doubles.hpp"
#include "probe_commands.hpp"
#include "recorder.hpp"

namespace velmora::commands {
namespace {

using testing::Recorder;

// Counts how often needs_args got past all its argument checks. The argument-error test resets it
// and expects it to stay zero.
std::atomic<int> g_body_runs{0};

// Reads three arguments and rejects on the first one that fails, before g_body_runs is touched.
// The optional readers return an expected holding an optional, so an absent or null label becomes
// "none" and an absent limit becomes 20.
void needs_args(Invocation& inv) {
  auto n = inv.required<std::uint64_t>("n");
  if (!n) return inv.reject(n.error());
  auto label = inv.optional<std::string>("label");
  if (!label) return inv.reject(label.error());
  auto limit = inv.optional<std::uint32_t>("limit");
  if (!limit) return inv.reject(limit.error());
  ++g_body_runs;
  inv.resolve(json{{"n", *n}, {"label", label->value_or("none")}, {"limit", limit->value_or(20)}});
}

// Replies with the text of the thread id it ran on, so a test can compare it with the caller's.
void async_thread_id(Invocation& inv) {
  std::ostringstream id;
  id << std::this_thread::get_id();
  inv.resolve(id.str());
}

// The message looks like a secret, so a test can check that its text never reaches the reply.
void throws(Invocation&) { throw std::runtime_error("secret-token-0123"); }
// Returns without resolving or rejecting, so any reply must come from the dispatcher.
void forgets(Invocation&) {}

// Held calls: each counts down `g_started`, then waits for `g_release`.
std::latch* g_started = nullptr;
std::latch* g_release = nullptr;
// Both latches must be set before test_held is called. Each call blocks its worker until g_release
// is counted down, so a test can keep many async calls running at once.
void held(Invocation& inv) {
  g_started->count_down();
  g_release->wait();
  inv.resolve("held");
}

// Answers later, from a thread of its own, after the entry has returned.
void answers_later(Invocation& inv) {
  // Moving the invocation into the detached thread moves the duty to reply along with it. The
  // moved-from invocation left behind must answer nothing when it is destroyed.
  std::thread([inv = std::move(inv)]() mutable {
    std::this_thread::yield();
    inv.resolve(json{{"later", true}});
  }).detach();
}

// Echoes the value exactly as the int64 reader accepted it.
void reads_int64(Invocation& inv) {
  auto v = inv.required<std::int64_t>("v");
  if (!v) return inv.reject(v.error());
  inv.resolve(*v);
}

// Takes a secret argument and tells what it got and what the arguments kept.
void takes_secret(Invocation& inv) {
  // take_secret removes the value from the arguments. "left" shows what args() still holds for the
  // key afterwards, which the test expects to be an empty string.
  auto key = inv.take_secret("key");
  if (!key) return inv.reject(key.error());
  inv.resolve(json{{"taken", std::string(key->view())}, {"left", inv.args()["key"]}});
}

// Registered under a "plugin:test|…" name, so the test can see which name its argument errors
// carry.
void reads_url(Invocation& inv) {
  auto url = inv.required<std::string>("url");
  if (!url) return inv.reject(url.error());
  inv.resolve(*url);
}


// The sync rows and the async rows let the tests compare the calling thread with the thread an
// entry ran on. Two rows use "plugin:test|…" names, and their error texts are checked below.
const CommandSpec kExtra[] = {
    {"test_args", Mode::Sync, &needs_args},
    {"test_async", Mode::Async, &async_thread_id},
    {"test_throws", Mode::Async, &throws},
    {"plugin:test|throws", Mode::Sync, &throws},
    {"test_forgets", Mode::Sync, &forgets},
    {"test_held", Mode::Async, &held},
    {"test_later", Mode::Async, &answers_later},
    {"test_int64", Mode::Sync, &reads_int64},
    {"test_secret", Mode::Sync, &takes_secret},
    {"plugin:test|open_url", Mode::Sync, &reads_url},
    {"test_record", Mode::Async, &testing::probe_record},
};

// A fresh recorder per call keeps replies apart. found reports whether any table held the name,
// and for an unknown name the recorder stays untouched.
std::shared_ptr<Recorder> call(std::string_view name, json args, bool* found = nullptr) {
  auto recorder = std::make_shared<Recorder>();
  bool matched = dispatch_command(name, Call{std::move(args), "main", recorder}, kExtra);
  if (found) *found = matched;
  return recorder;
}

TEST(Dispatcher, MatchesNamesExactly) {
  // Case changes, a trailing space, a prefix, the empty name, upper case, and a 12-character view
  // with an embedded NUL must all miss.
  for (std::string_view name : std::initializer_list<std::string_view>{"Smoke_ready", "smoke_ready ", "smoke_read", "", "SMOKE_READY",
                                std::string_view("smoke_ready\0", 12)}) {
    bool found = true;
    auto r = call(name, json::object(), &found);
    EXPECT_FALSE(found) << name;
    EXPECT_EQ(r->count(), 0) << "an unknown command is left to the caller";
  }
  EXPECT_NE(find_command("smoke_ready", command_table()), nullptr);
  EXPECT_EQ(not_found_text("Smoke_ready"), "Command Smoke_ready not found");
}

TEST(Dispatcher, OnlyTheCommandsThatTouchSmallLocalStateRunOnTheEventLoop) {
  // The rest may wait on the network, the credential store or processes.
  const std::set<std::string_view> sync = {"node_config_get", "node_config_save",      "node_status",
                                           "node_logs_tail",  "capture_install_global_hotkey", "capture_close",
                                           "tray_recent_alerts", "smoke_ready"};
  // The check runs both ways: a Sync row must be in the list, and a listed name must be Sync. The
  // next loop confirms that every listed name exists, so the set cannot hold a name missing from
  // the table.
  for (const CommandSpec& spec : command_table()) {
    SCOPED_TRACE(spec.name);
    EXPECT_EQ(spec.mode == Mode::Sync, sync.contains(spec.name));
  }
  for (std::string_view name : sync) EXPECT_NE(find_command(name, command_table()), nullptr) << name;
}

TEST(Dispatcher, ArgumentErrorsNameArgumentAndCommandAndSkipTheBody) {
  struct Case {
    json args;
    const char* fragment;
  };
  // Each case trips a different reader: a missing or null n, a string, a negative or fractional
  // number, a non-string label, a limit of 2^32 (one past the 32-bit maximum), and an array read
  // as having no keys.
  const Case cases[] = {
      {json::object(), "missing required key n"},
      {json{{"n", nullptr}}, "missing required key n"},
      {json{{"n", "5"}}, "expected an unsigned integer, got a string"},
      {json{{"n", -1}}, "expected an unsigned integer"},
      {json{{"n", 1.5}}, "expected an unsigned integer"},
      {json{{"n", 1}, {"label", 7}}, "invalid args `label` for command `test_args`"},
      {json{{"n", 1}, {"limit", 4294967296ULL}}, "expected an unsigned 32-bit integer"},
      {json::array(), "missing required key n"},
  };
  g_body_runs = 0;
  for (const auto& c : cases) {
    auto r = call("test_args", c.args);
    ASSERT_TRUE(r->wait());
    EXPECT_FALSE(r->ok()) << c.args;
    ASSERT_TRUE(r->value().is_string());
    EXPECT_NE(r->value().get<std::string>().find(c.fragment), std::string::npos) << r->value();
    EXPECT_NE(r->value().get<std::string>().find("test_args"), std::string::npos);
  }
  // No case reached the body, because every failing read returns before the counter is
  // incremented.
  EXPECT_EQ(g_body_runs, 0);

  // A null optional counts as absent, so the defaults fill label and limit.
  auto ok = call("test_args", json{{"n", 3}, {"label", nullptr}});
  ASSERT_TRUE(ok->wait());
  EXPECT_TRUE(ok->ok());
  EXPECT_EQ(ok->value(), (json{{"n", 3}, {"label", "none"}, {"limit", 20}}));
}

TEST(Dispatcher, AsyncCommandsRunOffTheCallingThread) {
  auto r = call("test_async", json::object());
  ASSERT_TRUE(r->wait());
  std::ostringstream here;
  here << std::this_thread::get_id();
  // Thread ids are compared through their printed form, the same form the entry replies with.
  EXPECT_NE(r->value().get<std::string>(), here.str());
}

TEST(Dispatcher, EscapedExceptionAndMissingReplyBecomeRejections) {
  auto thrown = call("test_throws", json::object());
  ASSERT_TRUE(thrown->wait());
  EXPECT_FALSE(thrown->ok());
  EXPECT_EQ(thrown->value()["kind"], "internal_error");
  // The type only: an exception's text may quote a secret.
  EXPECT_EQ(thrown->value()["message"], "test_throws failed: std::runtime_error");
  // The whole dump is searched, so no part of the exception text may leak into any field.
  EXPECT_EQ(thrown->value().dump().find("secret"), std::string::npos);

  auto forgotten = call("test_forgets", json::object());
  ASSERT_TRUE(forgotten->wait());
  EXPECT_FALSE(forgotten->ok());
  EXPECT_EQ(forgotten->value(), "command test_forgets ended without a reply");
  // Exactly one reply arrives, the dispatcher's rejection, even though the entry returned
  // normally.
  EXPECT_EQ(forgotten->count(), 1);

  auto facility = call("plugin:test|throws", json::object());
  ASSERT_TRUE(facility->wait());
  // Unlike argument errors, this message uses the row's full name.
  EXPECT_EQ(facility->value(), "plugin:test|throws failed: std::runtime_error");
}

TEST(Dispatcher, NoCommandWaitsForAnother) {
  // The globals point at this iteration's local latches, and every holder is waited on before they
  // go out of scope. With 64 held calls all inside their entries at once, the async side runs at
  // least 65 entries together.
  for (std::ptrdiff_t held_calls : {8, 64}) {
    SCOPED_TRACE(held_calls);
    std::latch started(held_calls), release(1);
    g_started = &started;
    g_release = &release;
    std::vector<std::shared_ptr<Recorder>> holders;
    for (std::ptrdiff_t i = 0; i < held_calls; ++i) holders.push_back(call("test_held", json::object()));
    started.wait();  // every held call is running at once

    // Issued while every held call blocks. The 20-second wait fails if the quick call queues
    // behind them.
    auto quick = call("test_async", json::object());
    EXPECT_TRUE(quick->wait(std::chrono::seconds(20))) << "a trivial command waited for the held ones";
    // No held call may have replied before release.
    for (auto& h : holders) EXPECT_EQ(h->count(), 0);
    release.count_down();
    for (auto& h : holders) {
      ASSERT_TRUE(h->wait(std::chrono::seconds(20)));
      EXPECT_EQ(h->value(), "held");
    }
  }
}

TEST(Dispatcher, AnEntryMayAnswerLaterFromAnotherThread) {
  auto r = call("test_later", json::object());
  ASSERT_TRUE(r->wait());
  EXPECT_TRUE(r->ok());
  EXPECT_EQ(r->value(), (json{{"later", true}}));
  // The pause gives a stray second reply from the moved-from invocation time to show up in
  // count().
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(r->count(), 1) << "the moved-from invocation answers nothing";
}

TEST(Dispatcher, RepliesKeepDeclarationOrderAndErrorsKeepSortedKeys) {
  auto r = call("test_record", json::object());
  ASSERT_TRUE(r->wait());
  // The record's fields come out in the entry's declaration order, not sorted, while the error
  // object below has its keys sorted: kind, message, status.
  EXPECT_EQ(util::json_text(r->value()),
            R"({"chainId":421614,"creditAccount":"0x00000000000000000000000000000000000000c1",)"
            R"("token":"0x00000000000000000000000000000000000000c2",)"
            R"("settler":"0x00000000000000000000000000000000000000c3","standardArbitration":null})");

  auto thrown = call("test_throws", json::object());
  ASSERT_TRUE(thrown->wait());
  EXPECT_EQ(util::json_text(thrown->value()),
            R"({"kind":"internal_error","message":"test_throws failed: std::runtime_error","status":500})");
}

TEST(Dispatcher, ASecretArgumentLeavesTheArgumentsAndIsReadLikeARequiredText) {
  auto taken = call("test_secret", json{{"key", "0x41722a621b64a7d76e3b1e1648d6c78fd7457b50260fd9d158f37c8ffd9ebfb4"}});
  ASSERT_TRUE(taken->wait());
  // "left" is an empty string, so the secret can no longer be read from args().
  EXPECT_EQ(taken->value(), (json{{"taken", "0x41722a621b64a7d76e3b1e1648d6c78fd7457b50260fd9d158f37c8ffd9ebfb4"},
                                  {"left", ""}}));

  // Missing and null keys give the same text. A wrong type gives the reader's own message after
  // the "invalid args" prefix.
  const std::pair<json, const char*> refused[] = {
      {json::object(), "invalid args `key` for command `test_secret`: command test_secret missing required key key"},
      {json{{"key", nullptr}}, "invalid args `key` for command `test_secret`: command test_secret missing required key key"},
      {json{{"key", 7}}, "invalid args `key` for command `test_secret`: expected a string, got an integer"},
  };
  for (const auto& [args, text] : refused) {
    auto r = call("test_secret", args);
    ASSERT_TRUE(r->wait());
    EXPECT_FALSE(r->ok()) << args;
    EXPECT_EQ(r->value(), text);
  }
}

TEST(Dispatcher, IntegerReadersRefuseValuesOutsideTheirType) {
  struct Case {
    const char* args;
    std::optional<std::int64_t> value;  // nullopt: rejected
  };
  // At the int64 edges, 2^64−1 and 2^63 are outside the range and refused, while 2^63−1 and −2^63
  // are accepted. 1.0 and "1" are refused even though they hold an integer value.
  const Case cases[] = {
      {R"({"v":18446744073709551615})", std::nullopt},
      {R"({"v":9223372036854775808})", std::nullopt},
      {R"({"v":9223372036854775807})", 9223372036854775807LL},
      {R"({"v":-9223372036854775808})", std::numeric_limits<std::int64_t>::min()},
      {R"({"v":-1})", -1},
      {R"({"v":1.0})", std::nullopt},
      {R"({"v":"1"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto r = call("test_int64", json::parse(c.args));
    ASSERT_TRUE(r->wait());
    ASSERT_EQ(r->ok(), c.value.has_value()) << r->value();
    if (c.value) {
      EXPECT_EQ(r->value().get<std::int64_t>(), *c.value);
    } else {
      EXPECT_NE(r->value().get<std::string>().find("invalid args `v` for command `test_int64`: expected an integer"),
                std::string::npos);
    }
  }
  // The same overflow through the uint32 reader, checked against its complete message.
  auto big = call("test_args", json::parse(R"({"n":1,"limit":4294967296})"));
  ASSERT_TRUE(big->wait());
  EXPECT_EQ(big->value(), "invalid args `limit` for command `test_args`: expected an unsigned 32-bit integer, got an "
                          "integer outside its range");
}

TEST(Dispatcher, FacilityRowsShareTheReadersWithTheirOwnName) {
  auto r = call("plugin:test|open_url", json::object());
  ASSERT_TRUE(r->wait());
  // The row is plugin:test|open_url, but the message names only open_url, the part after '|'.
  EXPECT_EQ(r->value(), missing_argument_text("open_url", "url"));
  EXPECT_EQ(r->value(), "invalid args `url` for command `open_url`: command open_url missing required key url");
}

TEST(Dispatcher, EntriesReachTheAppServicesThroughTheirInvocation) {
  static testing::TestServices world;
  struct Probe {
    static void entry(Invocation& inv) {
      // Services arrive through the Call's last field. run_command runs this one row directly,
      // with no table lookup. The fake opener records each URL it was asked to open.
      auto opened = inv.services().platform.opener->open_url("https://example.test/");
      inv.resolve(opened.has_value() && inv.services().handle != nullptr);
    }
  };
  static const CommandSpec spec{"test_services", Mode::Async, &Probe::entry};
  auto recorder = std::make_shared<Recorder>();
  run_command(spec, Call{json::object(), "main", recorder, nullptr, world.services.get()});
  ASSERT_TRUE(recorder->wait());
  EXPECT_EQ(recorder->value(), true);
  EXPECT_EQ(world.opener->opened(), std::vector<std::string>{"https://example.test/"});
}

class SmokeReady : public ::testing::Test {
 protected:
  // The directory name combines gtest's random seed with the steady clock, so repeated or parallel
  // runs do not collide. It is created before each test and removed after it.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("velmora-smoke-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Reads the file as raw bytes, so an extra newline or stray character would show in
    // comparisons.
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(SmokeReady, WritesDigitsOnlyAndRepliesTheSameNumber) {
  auto marker = dir / "marker";
  // The old content is longer than the number, so the test proves the file is truncated rather
  // than overwritten in place.
  std::ofstream(marker) << "previous content that is longer";
  // The extra 999 microseconds are dropped because the number is whole milliseconds since the
  // epoch, truncated, so the file still reads 1765650000123.
  auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1765650000123) + std::chrono::microseconds(999));
  json reply = smoke_ready_at(marker.c_str(), at);
  EXPECT_EQ(reply, 1765650000123ULL);
  EXPECT_EQ(read(marker), "1765650000123");

  // Two seconds later adds 2000 to the number, giving 1765650002123.
  json later = smoke_ready_at(marker.c_str(), at + std::chrono::seconds(2));
  EXPECT_EQ(read(marker), "1765650002123");
  EXPECT_EQ(later, 1765650002123ULL);
}

TEST_F(SmokeReady, RepliesNullWhenNothingCanBeWritten) {
  auto now = std::chrono::system_clock::now();
  // A null path, an empty path, a path under an absent directory (which is not created) and a
  // directory path all give null.
  EXPECT_EQ(smoke_ready_at(nullptr, now), nullptr);
  EXPECT_EQ(smoke_ready_at("", now), nullptr);
  auto missing_dir = dir / "absent" / "marker";
  EXPECT_EQ(smoke_ready_at(missing_dir.c_str(), now), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
  EXPECT_EQ(smoke_ready_at(dir.c_str(), now), nullptr);

  // Five seconds before the epoch has no unsigned millisecond count, so null is returned and no
  // file is left behind.
  auto before_1970 = std::chrono::system_clock::time_point(-std::chrono::seconds(5));
  auto marker = dir / "early";
  EXPECT_EQ(smoke_ready_at(marker.c_str(), before_1970), nullptr);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(SmokeReady, CommandReadsTheEnvironment) {
  auto marker = dir / "env-marker";
  ::setenv("VELMORA_SMOKE_MARKER", marker.c_str(), 1);
  auto r = call("smoke_ready", json::object());
  ASSERT_TRUE(r->wait());
  ASSERT_TRUE(r->value().is_number_unsigned());
  EXPECT_EQ(read(marker), std::to_string(r->value().get<std::uint64_t>()));

  ::unsetenv("VELMORA_SMOKE_MARKER");
  auto unset = call("smoke_ready", json::object());
  ASSERT_TRUE(unset->wait());
  EXPECT_TRUE(unset->ok());
  EXPECT_EQ(unset->value(), nullptr);
}

/// Collects channel deliveries.
struct VectorSink final : ChannelSink {
  // Guards got, since the race test pushes from several threads at once.
  std::mutex mutex;
  std::vector<std::pair<std::uint32_t, json>> got;
  void push(std::uint32_t id, json delivery) override {
    std::lock_guard lock(mutex);
    got.emplace_back(id, std::move(delivery));
  }
};

TEST(Channel, NumbersMessagesAndEndsOnce) {
  auto sink = std::make_shared<VectorSink>();
  // Channel references have the form __CHANNEL__:<id>. "bad" has a non-numeric id and "missing" is
  // absent, so both return no channel.
  auto inv = std::make_unique<Invocation>(
      "test", Call{json{{"channel", "__CHANNEL__:42"}, {"again", "__CHANNEL__:42"}, {"bad", "__CHANNEL__:x"}}, "main",
                   nullptr, sink});
  EXPECT_FALSE(inv->channel("bad").has_value());
  EXPECT_FALSE(inv->channel("missing").has_value());
  auto channel = inv->channel("channel");
  ASSERT_TRUE(channel.has_value());
  (*channel)->send("a");
  // A second read of the same channel continues its numbering.
  auto again = inv->channel("again");
  ASSERT_TRUE(again.has_value());
  // Both reads return the same channel object, so numbering continues from the first read.
  EXPECT_EQ(again->get(), channel->get());
  (*again)->send(json{{"k", 1}});
  channel->reset();
  again->reset();
  // Dropping both local handles does not end the channel while the invocation still holds it.
  EXPECT_EQ(sink->got.size(), 2u) << "the invocation holds the channel until it ends";
  // Resolving and then destroying the invocation sends the end marker as index 2.
  inv->resolve(nullptr);
  inv.reset();
  ASSERT_EQ(sink->got.size(), 3u);
  EXPECT_EQ(sink->got[0].first, 42u);
  EXPECT_EQ(sink->got[0].second.dump(), R"({"index":0,"message":"a"})");
  EXPECT_EQ(sink->got[1].second.dump(), R"({"index":1,"message":{"k":1}})");
  EXPECT_EQ(sink->got[2].second.dump(), R"({"index":2,"end":true})");

  // The id must fit 32 bits: 2^32−1 parses, while 2^32 and an empty id do not.
  EXPECT_EQ(parse_channel_ref("__CHANNEL__:4294967295"), 4294967295u);
  EXPECT_EQ(parse_channel_ref("__CHANNEL__:4294967296"), std::nullopt);
  EXPECT_EQ(parse_channel_ref("__CHANNEL__:"), std::nullopt);
}

TEST(Channel, NothingFollowsTheEndMarkerWhateverTheRace) {
  for (int round = 0; round < 50; ++round) {
    auto sink = std::make_shared<VectorSink>();
    auto channel = std::make_shared<Channel>(7, sink);
    // A latch of 5 releases the four senders and the closer together.
    std::latch go(5);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        go.arrive_and_wait();
        // Some sends may lose the race to close. The checks below show that none of them is
        // delivered after the end marker.
        for (int i = 0; i < 200; ++i) channel->send(json{{"t", t}, {"i", i}});
      });
    }
    threads.emplace_back([&] {
      go.arrive_and_wait();
      channel->close();
    });
    for (auto& t : threads) t.join();
    channel.reset();

    // The sink is read only after every thread has joined and the last reference is gone. There is
    // always at least the end marker.
    ASSERT_FALSE(sink->got.empty());
    const json& last = sink->got.back().second;
    ASSERT_TRUE(last.contains("end")) << "the end marker is the last delivery";
    for (std::size_t k = 0; k < sink->got.size(); ++k) {
      EXPECT_EQ(sink->got[k].second["index"], k) << "indices are contiguous and in delivery order";
      if (k + 1 < sink->got.size()) {
        EXPECT_FALSE(sink->got[k].second.contains("end"));
      }
    }
  }
}

}  // namespace
}  // namespace velmora::commands
