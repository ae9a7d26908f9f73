#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "private_loop.hpp"
#include "shell/outbox.hpp"
#include "util/json.hpp"

namespace velmora::shell {
namespace {

using testing::PrivateLoop;
using util::Json;

/// What the page saw, in order: a delivery [channel, delivery] or a reply's tag.
using Seen = std::variant<Json, std::string>;

/// A page that records what it is handed, checking each call's script form.
struct FakePage {
  std::vector<Seen> seen;
  std::vector<std::size_t> call_sizes;

  PageOutbox::PageCall call() {
    return [this](const std::string& script) {
      call_sizes.push_back(script.size());
      const auto head = PageOutbox::kScriptHead;
      const auto tail = PageOutbox::kScriptTail;
      ASSERT_TRUE(script.starts_with(head) && script.ends_with(tail)) << script.substr(0, 200);
      auto batch = util::parse_json(std::string_view(script).substr(head.size(), script.size() - head.size() - tail.size()));
      ASSERT_TRUE(batch && batch->is_array() && !batch->empty());
      for (auto& pair : *batch) seen.emplace_back(pair);
    };
  }
  std::move_only_function<void()> reply(std::string tag) {
    return [this, tag] { seen.emplace_back(tag); };
  }
};

Json delivery(std::uint32_t index) { return Json{{"index", index}, {"message", Json{{"n", index}}}}; }

TEST(PageOutbox, ManyProducersKeepEachChannelsOrderAndEveryReplyAfterTheMessagesSentBeforeIt) {
  PrivateLoop loop;
  auto queue = MainQueue::create(loop.context);
  FakePage page;
  auto outbox = PageOutbox::create(queue, page.call());
  constexpr int kThreads = 4, kCalls = 50, kPerCall = 40;
  std::atomic<int> done{0};
  std::vector<std::thread> producers;
  // Each thread plays commands one after another on its own channel: a run of
  // messages, then the reply, as a streaming command does.
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      std::uint32_t index = 0;
      for (int c = 0; c < kCalls; ++c) {
        for (int m = 0; m < kPerCall; ++m) outbox->push(static_cast<std::uint32_t>(t), delivery(index++));
        outbox->reply(page.reply(std::to_string(t) + ":" + std::to_string(index)));
      }
      ++done;
    });
  }
  // The loop flushes while the producers are still sending.
  while (done < kThreads) g_main_context_iteration(loop.context, FALSE);
  for (auto& p : producers) p.join();
  loop.run_pending();

  std::map<int, std::uint32_t> next;
  std::size_t deliveries = 0, replies = 0;
  for (const auto& s : page.seen) {
    if (const auto* d = std::get_if<Json>(&s)) {
      int channel = (*d)[0].get<int>();
      EXPECT_EQ((*d)[1]["index"].get<std::uint32_t>(), next[channel]) << "channel " << channel;
      EXPECT_EQ((*d)[1], delivery(next[channel]));
      ++next[channel];
      ++deliveries;
    } else {
      const auto& tag = std::get<std::string>(s);
      auto colon = tag.find(':');
      int channel = std::stoi(tag.substr(0, colon));
      EXPECT_EQ(next[channel], std::stoul(tag.substr(colon + 1))) << "reply " << tag << " before its messages";
      ++replies;
    }
  }
  EXPECT_EQ(deliveries, std::size_t{kThreads * kCalls * kPerCall});
  EXPECT_EQ(replies, std::size_t{kThreads * kCalls});
  EXPECT_EQ(outbox->page_calls(), page.call_sizes.size());
  EXPECT_LT(page.call_sizes.size(), deliveries) << "deliveries are batched";
}

TEST(PageOutbox, OneTurnHandsOverAllQueuedUpToTheCapAndTheRestOnLaterTurns) {
  PrivateLoop loop;
  auto queue = MainQueue::create(loop.context);
  FakePage page;
  constexpr std::size_t kCap = 4096;
  // No interval: every turn with deliveries makes a page call.
  auto outbox = PageOutbox::create(queue, page.call(), kCap, std::chrono::milliseconds{0});

  // A lone delivery goes out on the next turn, alone.
  outbox->push(1, delivery(0));
  g_main_context_iteration(loop.context, FALSE);
  ASSERT_EQ(page.seen.size(), 1u);
  EXPECT_EQ(page.call_sizes.size(), 1u);

  // 300 deliveries of about 100 bytes and a reply: several turns, one page
  // call each, every call within the cap, the reply after the last delivery.
  const std::string pad(80, 'x');
  for (std::uint32_t i = 1; i <= 300; ++i) outbox->push(1, Json{{"index", i}, {"message", pad}});
  outbox->reply(page.reply("reply"));
  int turns = 0;
  while (!std::holds_alternative<std::string>(page.seen.back())) {
    std::size_t calls_before = page.call_sizes.size();
    ASSERT_TRUE(g_main_context_iteration(loop.context, FALSE));
    EXPECT_EQ(page.call_sizes.size(), calls_before + 1) << "one page call per turn";
    ++turns;
  }
  EXPECT_GT(turns, 1);
  for (std::size_t size : page.call_sizes) EXPECT_LE(size, kCap);
  ASSERT_EQ(page.seen.size(), 302u);
  for (std::uint32_t i = 0; i <= 300; ++i) EXPECT_EQ(std::get<Json>(page.seen[i])[1]["index"], i);

  // A delivery larger than the cap still goes, alone, ahead of what follows.
  page.seen.clear();
  page.call_sizes.clear();
  outbox->push(2, Json{{"index", 0}, {"message", std::string(kCap * 2, 'y')}});
  outbox->push(2, delivery(1));
  loop.run_pending();
  ASSERT_EQ(page.call_sizes.size(), 2u);
  EXPECT_GT(page.call_sizes[0], kCap);
  EXPECT_EQ(std::get<Json>(page.seen[1])[1], delivery(1));
}

TEST(PageOutbox, AFloodGoesOutOncePerIntervalWhileALoneDeliveryAndEveryReplyGoAtOnce) {
  PrivateLoop loop;
  auto queue = MainQueue::create(loop.context);
  FakePage page;
  constexpr std::chrono::milliseconds kInterval{200};
  auto outbox = PageOutbox::create(queue, page.call(), PageOutbox::kMaxScriptBytes, kInterval);
  using Clock = std::chrono::steady_clock;

  // A producer floods one channel for about 600 ms while the loop runs.
  std::atomic<bool> done{false};
  std::atomic<std::uint32_t> sent{0};
  const auto start = Clock::now();
  std::thread producer([&] {
    while (Clock::now() - start < std::chrono::milliseconds{600}) {
      outbox->push(1, delivery(sent.load()));
      ++sent;
      std::this_thread::sleep_for(std::chrono::microseconds{50});
    }
    done = true;
  });
  while (!done || page.seen.size() < sent) g_main_context_iteration(loop.context, !done ? FALSE : TRUE);
  producer.join();
  const auto elapsed = Clock::now() - start;
  ASSERT_EQ(page.seen.size(), sent.load());
  for (std::uint32_t i = 0; i < sent.load(); ++i) EXPECT_EQ(std::get<Json>(page.seen[i])[1], delivery(i));
  // A few calls per interval (and a few for the tail).
  constexpr auto kBurst = PageOutbox::kCallsPerInterval;
  EXPECT_LE(page.call_sizes.size(), kBurst * (static_cast<std::size_t>(elapsed / kInterval) + 2))
      << sent.load() << " deliveries";

  // After a quiet interval the first deliveries go out on the next turn, with no wait.
  std::this_thread::sleep_for(kInterval);
  page.seen.clear();
  page.call_sizes.clear();
  for (std::uint32_t i = 0; i < kBurst; ++i) {
    outbox->push(2, delivery(i));
    loop.run_pending();
    ASSERT_EQ(page.seen.size(), i + 1);
  }

  // Right after those calls a delivery waits for the interval, but a reply
  // queued behind it does not: both go at once, the delivery first.
  outbox->push(2, delivery(kBurst));
  loop.run_pending();
  EXPECT_EQ(page.seen.size(), kBurst) << "the delivery waits for the interval";
  outbox->reply(page.reply("reply"));
  loop.run_pending();
  ASSERT_EQ(page.seen.size(), kBurst + 2);
  EXPECT_EQ(std::get<Json>(page.seen[kBurst])[1], delivery(kBurst));
  EXPECT_EQ(std::get<std::string>(page.seen[kBurst + 1]), "reply");
  // The timer that was waiting finds nothing left and makes no call.
  const auto calls = page.call_sizes.size();
  std::this_thread::sleep_for(kInterval * 2);
  loop.run_pending();
  EXPECT_EQ(page.call_sizes.size(), calls);
}

TEST(PageOutbox, AClosedPageGetsNoDeliveriesButEveryReplyAndTheOutboxMayOutliveItsOwners) {
  PrivateLoop loop;
  auto queue = MainQueue::create(loop.context);
  FakePage page;
  auto outbox = PageOutbox::create(queue, page.call());
  // A flush is pending when the page goes.
  outbox->push(1, delivery(0));
  outbox->reply(page.reply("first"));
  outbox->close();
  std::thread([&] {
    outbox->push(1, delivery(1));
    outbox->reply(page.reply("second"));
  }).join();
  // The last owner lets go before the pending flush runs: the flush keeps it.
  std::weak_ptr<PageOutbox> weak = outbox;
  outbox.reset();
  EXPECT_FALSE(weak.expired());
  loop.run_pending();
  EXPECT_TRUE(weak.expired());
  ASSERT_EQ(page.seen.size(), 2u);
  EXPECT_EQ(std::get<std::string>(page.seen[0]), "first");
  EXPECT_EQ(std::get<std::string>(page.seen[1]), "second");
  EXPECT_TRUE(page.call_sizes.empty());
}

}  // namespace
}  // namespace velmora::shell
