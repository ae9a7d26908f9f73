/*
 * Tests MainQueue, which carries closures posted from any thread onto the thread running a GLib
 * main context. Each test posts work and only then drains the context with run_pending. The second
 * test also checks that work posted from inside queued work is deferred, not run inline.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "private_loop.hpp"
#include "shell/main_queue.hpp"

namespace velmora::shell {
namespace {

using testing::PrivateLoop;

TEST(MainQueue, WorkPostedFromAWorkerRunsOnTheLoopThreadOnlyWhenTheLoopRuns) {
  PrivateLoop loop;
  auto queue = MainQueue::create(loop.context);
  std::thread::id ran_on;
  std::atomic<bool> ran{false};
  // The worker posts while nobody runs the loop: the context is free for the
  // taking, and the work must still not run on the worker.
  std::thread([&] {
    queue->post([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
  }).join();
  // The worker has already joined, yet nothing has run; only driving the loop drains the queue.
  EXPECT_FALSE(ran);
  loop.run_pending();
  EXPECT_TRUE(ran);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(queue->on_loop_thread());
}

TEST(MainQueue, PostsRunInOrderAlsoFromTheLoopThreadItself) {
  PrivateLoop loop;
  auto queue = MainQueue::create(loop.context);
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread> posters;
  for (int t = 0; t < 3; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        queue->post([&, t, i] {
          std::lock_guard lock(mutex);
          order.push_back(t * 1000 + i);
        });
      }
    });
  }
  for (auto& p : posters) p.join();
  bool nested_ran_inline = false, nested_ran = false;
  queue->post([&] {
    queue->post([&] { nested_ran = true; });
    // nested_ran is sampled straight after the inner post, so it would be true here only if post
    // ran the closure immediately.
    nested_ran_inline = nested_ran;
  });
  loop.run_pending();

  ASSERT_EQ(order.size(), 1500u);
  int last[3] = {-1, -1, -1};
  for (int v : order) {
    // Each value encodes its poster and sequence: 2042 decodes to poster 2, post 42. i stays below
    // 1000 because each poster sends 500.
    int t = v / 1000, i = v % 1000;
    EXPECT_EQ(i, last[t] + 1) << "posts of one thread run in posting order";
    last[t] = i;
  }
  EXPECT_TRUE(nested_ran);
  EXPECT_FALSE(nested_ran_inline) << "a post from the loop thread is queued, not run at once";
}

}  // namespace
}  // namespace velmora::shell
