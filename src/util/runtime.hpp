#pragma once
// The run time of everything that is not the event loop.
//
// Work goes to an elastic pool: an idle worker takes a task at once, and when
// none is idle a new thread is started, so no number of slow or blocked tasks
// can keep another task waiting. Workers that stay idle are retired. A task
// may therefore block on I/O — always with its own time limit.
//
// Timed and periodic work waits on Asio timers on one timer thread and hands
// its work to the pool when a timer fires; nothing sleeps on a pool thread to
// wait.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace velmora::runtime {

using Task = std::move_only_function<void()>;

/// A pool that grows with the tasks in flight and shrinks when idle.
class ElasticPool {
 public:
  explicit ElasticPool(std::chrono::milliseconds retire_after = std::chrono::seconds(30));
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;
  /// Waits for the workers to finish their tasks and end.
  ~ElasticPool();

  /// Runs `task` on an idle worker, or on a new one when none is idle.
  /// Exceptions are caught (their type goes to stderr, never their text).
  void post(Task task);

  std::size_t threads() const;
  std::size_t idle() const;

 private:
  void work();

  const std::chrono::milliseconds retire_after_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::deque<Task> queue_;
  std::size_t threads_ = 0;
  /// Workers inside their wait for a task (each counts itself in and out).
  std::size_t idle_ = 0;
  bool closing_ = false;
};

/// The program's pool (created on first use, never destroyed).
ElasticPool& pool();

/// Runs `task` on the program's pool.
void spawn(Task task);

/// A pending timed task; dropping the handle does not cancel it.
class TimerHandle {
 public:
  virtual ~TimerHandle() = default;
  /// The task will not run (unless it already started).
  virtual void cancel() = 0;
};

/// Runs `task` on the pool once `delay` has passed.
std::shared_ptr<TimerHandle> after(std::chrono::milliseconds delay, Task task);

/// Runs `task` on the pool every `interval`, the first time after `first`.
/// A run that is still going when the next is due delays the next: runs of one
/// periodic task never overlap.
std::shared_ptr<TimerHandle> every(std::chrono::milliseconds interval, std::function<void()> task,
                                   std::chrono::milliseconds first = std::chrono::milliseconds::zero());

/// Runs `fn`; an escaped exception becomes a line on stderr naming `what` and
/// the exception's type (never its text, which may quote a secret). Returns
/// false when one escaped.
bool guarded(const char* what, const std::function<void()>& fn) noexcept;

/// The readable type name of the exception in flight (inside a catch block).
std::string current_exception_type();

}  // namespace velmora::runtime
