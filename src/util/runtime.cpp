#include "util/runtime.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <typeinfo>

#include <cxxabi.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace velmora::runtime {

std::string current_exception_type() {
  std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return "unknown exception";
  int status = 0;
  char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string name = status == 0 && readable != nullptr ? readable : type->name();
  std::free(readable);
  return name;
}

bool guarded(const char* what, const std::function<void()>& fn) noexcept {
  try {
    fn();
    return true;
  } catch (...) {
    std::string type = current_exception_type();
    std::fprintf(stderr, "%s failed: %s\n", what, type.c_str());
  }
  return false;
}

namespace {
void run_guarded(Task& task) noexcept {
  try {
    task();
  } catch (...) {
    std::string type = current_exception_type();
    std::fprintf(stderr, "task failed: %s\n", type.c_str());
  }
}
}  // namespace

ElasticPool::ElasticPool(std::chrono::milliseconds retire_after) : retire_after_(retire_after) {}

ElasticPool::~ElasticPool() {
  std::unique_lock lock(mutex_);
  closing_ = true;
  wake_.notify_all();
  ended_.wait(lock, [&] { return threads_ == 0; });
}

void ElasticPool::post(Task task) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  // Every waiting worker will take one queued task once woken; only tasks
  // beyond them need a new thread. Whoever takes this task — a woken worker or
  // a busy one finishing first — the count stays right, because each worker
  // counts itself in and out of `idle_` around its own wait.
  if (queue_.size() <= idle_) {
    wake_.notify_one();
    return;
  }
  ++threads_;
  lock.unlock();
  try {
    std::thread([this] { work(); }).detach();
  } catch (...) {
    // No thread could be started: the task waits for the next free worker.
    lock.lock();
    --threads_;
    std::fputs("task pool: cannot start a thread; the task waits for a free worker\n", stderr);
  }
}

void ElasticPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!queue_.empty()) {
      Task task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run_guarded(task);
      task = nullptr;  // captured state is released outside the lock
      lock.lock();
    }
    if (closing_) break;
    ++idle_;
    bool got = wake_.wait_for(lock, retire_after_, [&] { return !queue_.empty() || closing_; });
    --idle_;
    // Retired (or closing) with nothing left to take.
    if (!got || queue_.empty()) break;
  }
  --threads_;
  ended_.notify_all();
}

std::size_t ElasticPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

std::size_t ElasticPool::idle() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

ElasticPool& pool() {
  // Never destroyed: detached workers may still be finishing at process exit.
  static ElasticPool* instance = new ElasticPool();
  return *instance;
}

void spawn(Task task) { pool().post(std::move(task)); }

namespace {

/// One thread that runs the Asio timers.
boost::asio::io_context& timer_context() {
  static boost::asio::io_context* context = [] {
    auto* ctx = new boost::asio::io_context(1);
    std::thread([ctx] {
      auto guard = boost::asio::make_work_guard(*ctx);
      for (;;) {
        try {
          ctx->run();
          return;
        } catch (...) {
          std::string type = current_exception_type();
          std::fprintf(stderr, "timer failed: %s\n", type.c_str());
        }
      }
    }).detach();
    return ctx;
  }();
  return *context;
}

class AsioTimer final : public TimerHandle, public std::enable_shared_from_this<AsioTimer> {
 public:
  AsioTimer() : timer_(timer_context()) {}

  void cancel() override {
    cancelled_ = true;
    auto self = shared_from_this();
    boost::asio::post(timer_context(), [self] { self->timer_.cancel(); });
  }

  /// Arms the timer; when it fires, `fire` runs on the timer thread.
  void arm(std::chrono::milliseconds delay, std::function<void()> fire) {
    auto self = shared_from_this();
    boost::asio::post(timer_context(), [self, delay, fire = std::move(fire)]() mutable {
      if (self->cancelled_) return;
      self->timer_.expires_after(delay);
      self->timer_.async_wait([self, fire = std::move(fire)](const boost::system::error_code& ec) {
        if (ec || self->cancelled_) return;
        fire();
      });
    });
  }

  bool cancelled() const { return cancelled_; }

 private:
  boost::asio::steady_timer timer_;
  std::atomic<bool> cancelled_{false};
};

void schedule_periodic(const std::shared_ptr<AsioTimer>& timer, std::chrono::milliseconds delay,
                       std::chrono::milliseconds interval, std::shared_ptr<std::function<void()>> task) {
  // The pending wait holds the timer, so a periodic task lives until cancelled.
  timer->arm(delay, [self = timer, interval, task] {
    spawn([self, interval, task] {
      if (self->cancelled()) return;
      guarded("periodic task", *task);
      if (!self->cancelled()) schedule_periodic(self, interval, interval, task);
    });
  });
}

}  // namespace

std::shared_ptr<TimerHandle> after(std::chrono::milliseconds delay, Task task) {
  auto timer = std::make_shared<AsioTimer>();
  auto shared_task = std::make_shared<Task>(std::move(task));
  timer->arm(delay, [timer, shared_task] {
    spawn([timer, shared_task] {
      if (!timer->cancelled()) run_guarded(*shared_task);
    });
  });
  return timer;
}

std::shared_ptr<TimerHandle> every(std::chrono::milliseconds interval, std::function<void()> task,
                                   std::chrono::milliseconds first) {
  auto timer = std::make_shared<AsioTimer>();
  schedule_periodic(timer, first, interval, std::make_shared<std::function<void()>>(std::move(task)));
  return timer;
}

}  // namespace velmora::runtime
