#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "commands/dispatcher.hpp"
#include "commands/smoke.hpp"

namespace velmora::commands {
namespace {

/// Records the one answer of a call; waits for it when the command is async.
class Recorder final : public Resolver {
 public:
  void resolve(json reply) override { set(true, std::move(reply)); }
  void reject(json error) override { set(false, std::move(error)); }

  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return answer_.has_value(); });
  }
  bool ok() const { return answer_->first; }
  const json& value() const { return answer_->second; }
  int count() const { return count_; }

 private:
  void set(bool ok, json value) {
    std::lock_guard lock(mutex_);
    ++count_;
    if (!answer_) answer_.emplace(ok, std::move(value));
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<std::pair<bool, json>> answer_;
  int count_ = 0;
};

std::atomic<int> g_body_runs{0};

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

void async_thread_id(Invocation& inv) {
  std::ostringstream id;
  id << std::this_thread::get_id();
  inv.resolve(id.str());
}

void throws(Invocation&) { throw std::runtime_error("boom"); }
void forgets(Invocation&) {}

const CommandSpec kExtra[] = {
    {"test_args", Mode::Sync, &needs_args},
    {"test_async", Mode::Async, &async_thread_id},
    {"test_throws", Mode::Async, &throws},
    {"test_forgets", Mode::Sync, &forgets},
};

std::shared_ptr<Recorder> call(std::string_view name, json args, bool* found = nullptr) {
  auto recorder = std::make_shared<Recorder>();
  bool matched = dispatch_command(name, Call{std::move(args), "main", recorder}, kExtra);
  if (found) *found = matched;
  return recorder;
}

TEST(Dispatcher, MatchesNamesExactly) {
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

TEST(Dispatcher, ArgumentErrorsNameArgumentAndCommandAndSkipTheBody) {
  struct Case {
    json args;
    const char* fragment;
  };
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
  EXPECT_EQ(g_body_runs, 0);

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
  EXPECT_NE(r->value().get<std::string>(), here.str());
}

TEST(Dispatcher, EscapedExceptionAndMissingReplyBecomeRejections) {
  auto thrown = call("test_throws", json::object());
  ASSERT_TRUE(thrown->wait());
  EXPECT_FALSE(thrown->ok());
  EXPECT_EQ(thrown->value()["kind"], "internal_error");
  EXPECT_EQ(thrown->value()["message"], "test_throws failed: boom");

  auto forgotten = call("test_forgets", json::object());
  ASSERT_TRUE(forgotten->wait());
  EXPECT_FALSE(forgotten->ok());
  EXPECT_EQ(forgotten->count(), 1);
}

class SmokeReady : public ::testing::Test {
 protected:
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("velmora-smoke-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(SmokeReady, WritesDigitsOnlyAndRepliesTheSameNumber) {
  auto marker = dir / "marker";
  std::ofstream(marker) << "previous content that is longer";
  auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1765650000123) + std::chrono::microseconds(999));
  json reply = smoke_ready_at(marker.c_str(), at);
  EXPECT_EQ(reply, 1765650000123ULL);
  EXPECT_EQ(read(marker), "1765650000123");

  json later = smoke_ready_at(marker.c_str(), at + std::chrono::seconds(2));
  EXPECT_EQ(read(marker), "1765650002123");
  EXPECT_EQ(later, 1765650002123ULL);
}

TEST_F(SmokeReady, RepliesNullWhenNothingCanBeWritten) {
  auto now = std::chrono::system_clock::now();
  EXPECT_EQ(smoke_ready_at(nullptr, now), nullptr);
  EXPECT_EQ(smoke_ready_at("", now), nullptr);
  auto missing_dir = dir / "absent" / "marker";
  EXPECT_EQ(smoke_ready_at(missing_dir.c_str(), now), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
  EXPECT_EQ(smoke_ready_at(dir.c_str(), now), nullptr);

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
  std::mutex mutex;
  std::vector<std::pair<std::uint32_t, json>> got;
  void push(std::uint32_t id, json delivery) override {
    std::lock_guard lock(mutex);
    got.emplace_back(id, std::move(delivery));
  }
};

TEST(Channel, NumbersMessagesAndEndsOnce) {
  auto sink = std::make_shared<VectorSink>();
  Invocation inv("test", json{{"channel", "__CHANNEL__:42"}, {"bad", "__CHANNEL__:x"}}, "main", nullptr, sink);
  auto channel = inv.channel("channel");
  ASSERT_TRUE(channel.has_value());
  (*channel)->send("a");
  (*channel)->send(json{{"k", 1}});
  channel->reset();
  ASSERT_EQ(sink->got.size(), 3u);
  EXPECT_EQ(sink->got[0], (std::pair<std::uint32_t, json>{42, json{{"index", 0}, {"message", "a"}}}));
  EXPECT_EQ(sink->got[1].second, (json{{"index", 1}, {"message", {{"k", 1}}}}));
  EXPECT_EQ(sink->got[2].second, (json{{"index", 2}, {"end", true}}));

  EXPECT_FALSE(inv.channel("bad").has_value());
  EXPECT_FALSE(inv.channel("missing").has_value());
  EXPECT_EQ(parse_channel_ref("__CHANNEL__:4294967295"), 4294967295u);
  EXPECT_EQ(parse_channel_ref("__CHANNEL__:4294967296"), std::nullopt);
  EXPECT_EQ(parse_channel_ref("__CHANNEL__:"), std::nullopt);
  inv.resolve(nullptr);
}

}  // namespace
}  // namespace velmora::commands
