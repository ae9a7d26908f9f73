#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "util/runtime.hpp"

namespace velmora::runtime {
namespace {

using namespace std::chrono_literals;

/// Polls `done` for up to 20 s: for states that follow a task's end.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

TEST(ElasticPool, GrowsWithTheTasksInFlightAndReusesIdleWorkers) {
  ElasticPool pool(std::chrono::minutes(5));
  constexpr int kBlocked = 40;
  std::latch started(kBlocked), release(1);
  for (int i = 0; i < kBlocked; ++i) {
    pool.post([&] {
      started.count_down();
      release.wait();
    });
  }
  started.wait();  // all 40 run at once
  EXPECT_EQ(pool.threads(), static_cast<std::size_t>(kBlocked));
  release.count_down();
  ASSERT_TRUE(eventually([&] { return pool.idle() == kBlocked; }));

  // Sequential work after that starts no new thread.
  std::set<std::thread::id> ids;
  for (int i = 0; i < 20; ++i) {
    std::promise<std::thread::id> ran;
    pool.post([&] { ran.set_value(std::this_thread::get_id()); });
    ids.insert(ran.get_future().get());
    ASSERT_TRUE(eventually([&] { return pool.idle() == kBlocked; }));
  }
  EXPECT_EQ(pool.threads(), static_cast<std::size_t>(kBlocked));
  EXPECT_LE(ids.size(), static_cast<std::size_t>(kBlocked));
}

TEST(ElasticPool, RetiresWorkersThatStayIdle) {
  ElasticPool pool(50ms);
  std::latch started(3), release(1);
  for (int i = 0; i < 3; ++i) {
    pool.post([&] {
      started.count_down();
      release.wait();
    });
  }
  started.wait();
  release.count_down();
  EXPECT_TRUE(eventually([&] { return pool.threads() == 0; }));
  // And it grows again afterwards.
  std::promise<void> ran;
  pool.post([&] { ran.set_value(); });
  ran.get_future().get();
}

// Overlapping posts race busy workers for the same task: whichever worker
// takes it, the idle count must stay a count of waiting workers. Once it went
// wrong, it wrapped below zero at retirement and the pool never started a
// thread again, so every later task waited for ever.
TEST(ElasticPool, IdleCountStaysTrueUnderOverlappingPostsAndRetirement) {
  ElasticPool pool(20ms);
  constexpr int kPosters = 4, kRounds = 30, kPerPoster = 25;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> done{0};
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
      posters.emplace_back([&] {
        for (int i = 0; i < kPerPoster; ++i) {
          pool.post([&done, i] {
            if (i % 3 == 0) std::this_thread::yield();
            done.fetch_add(1);
          });
          if (i % 5 == 0) std::this_thread::yield();
        }
      });
    }
    for (std::thread& poster : posters) poster.join();
    ASSERT_TRUE(eventually([&] { return done.load() == kPosters * kPerPoster; })) << "round " << round;
    ASSERT_LE(pool.idle(), pool.threads()) << "round " << round;
    // Every few rounds let all workers retire, so retirement meets the count too.
    if (round % 10 == 9) {
      ASSERT_TRUE(eventually([&] { return pool.threads() == 0; })) << "round " << round;
      ASSERT_EQ(pool.idle(), 0u);
    }
  }
  ASSERT_TRUE(eventually([&] { return pool.threads() == 0; }));
  EXPECT_EQ(pool.idle(), 0u);
  // A task posted after every worker has retired still runs.
  std::promise<void> ran;
  auto landed = ran.get_future();
  pool.post([&] { ran.set_value(); });
  EXPECT_EQ(landed.wait_for(20s), std::future_status::ready);
}

TEST(ElasticPool, AnEscapedExceptionLeavesTheWorkerServing) {
  ElasticPool pool(std::chrono::minutes(5));
  pool.post([] { throw std::runtime_error("secret"); });
  std::promise<int> after;
  pool.post([&] { after.set_value(7); });
  EXPECT_EQ(after.get_future().get(), 7);
}

TEST(ElasticPool, TasksPostedFromTasksRun) {
  ElasticPool pool(std::chrono::minutes(5));
  std::promise<int> depth;
  std::function<void(int)> nest = [&](int n) {
    if (n == 100) return depth.set_value(n);
    pool.post([&, n] { nest(n + 1); });
  };
  pool.post([&] { nest(0); });
  EXPECT_EQ(depth.get_future().get(), 100);
}

TEST(Timers, AfterRunsOnceOnThePoolAndCancelStopsIt) {
  std::promise<std::thread::id> fired;
  auto start = std::chrono::steady_clock::now();
  after(30ms, [&] { fired.set_value(std::this_thread::get_id()); });
  auto id = fired.get_future().get();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_NE(id, std::this_thread::get_id());

  std::atomic<bool> cancelled_ran{false};
  auto handle = after(200ms, [&] { cancelled_ran = true; });
  handle->cancel();
  std::promise<void> later;
  after(400ms, [&] { later.set_value(); });
  later.get_future().get();
  EXPECT_FALSE(cancelled_ran);
}

TEST(Timers, PeriodicRunsRepeatNeverOverlapAndStopOnCancel) {
  std::atomic<int> runs{0}, running{0}, overlapped{0};
  auto handle = every(5ms, [&] {
    if (running.fetch_add(1) != 0) ++overlapped;
    std::this_thread::sleep_for(15ms);  // longer than the interval
    --running;
    ++runs;
  });
  ASSERT_TRUE(eventually([&] { return runs.load() >= 4; }));
  handle->cancel();
  int at_cancel = runs.load();
  std::this_thread::sleep_for(100ms);
  EXPECT_LE(runs.load(), at_cancel + 1) << "at most the run in progress finishes";
  EXPECT_EQ(overlapped.load(), 0);
}

TEST(Guarded, ReportsTheTypeNeverTheText) {
  ::testing::internal::CaptureStderr();
  bool ok = guarded("probe", [] { throw std::invalid_argument("secret-0123"); });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "probe failed: std::invalid_argument\n");
}

}  // namespace
}  // namespace velmora::runtime
