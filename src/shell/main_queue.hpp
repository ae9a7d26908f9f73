#pragma once
// Work handed to the event-loop thread. Every post, from any thread (the main
// thread included), is queued and runs on the thread that runs the loop, in
// the order of posting: a posted task never runs on the caller's thread, even
// before the loop starts or while it is ending.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

typedef struct _GMainContext GMainContext;

namespace velmora::shell {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  /// `context` is the loop's context (nullptr: the default one); the calling
  /// thread is taken as the loop's thread.
  static std::shared_ptr<MainQueue> create(GMainContext* context = nullptr);
  ~MainQueue();

  void post(std::move_only_function<void()> task);
  /// Runs `task` on the loop's thread once `delay` has passed (a timer of the
  /// loop, not the queue: tasks posted meanwhile may run first).
  void post_after(std::chrono::milliseconds delay, std::move_only_function<void()> task);
  bool on_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }

 private:
  explicit MainQueue(GMainContext* context);
  static int drain(void* data);

  GMainContext* context_;
  std::thread::id loop_thread_;
  std::mutex mutex_;
  std::deque<std::move_only_function<void()>> queue_;
  bool scheduled_ = false;
};

}  // namespace velmora::shell
