#pragma once
// A broadcast channel of fixed capacity: every receiver gets every value sent
// after it subscribed, in order. A receiver that falls more than `capacity`
// values behind loses the oldest ones and is told how many, then goes on with
// the oldest value still held. Sending never waits; with no receiver the value
// is dropped. Any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace velmora::util {

template <class T>
class Broadcast {
  struct Shared {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<T> values;       // the newest `capacity` values
    std::uint64_t first = 0;    // sequence number of values.front()
    std::uint64_t next = 0;     // sequence number of the next value sent
    std::size_t receivers = 0;
    bool closed = false;
    std::size_t capacity;
  };

 public:
  /// A receiver fell behind and lost this many values.
  struct Lagged {
    std::uint64_t skipped;
  };
  /// The sender is gone and every value has been received.
  struct Closed {};
  /// Nothing arrived within the wait.
  struct Empty {};
  using Received = std::variant<T, Lagged, Closed, Empty>;

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
      std::lock_guard lock(shared_->mutex);
      cursor_ = shared_->next;
      ++shared_->receivers;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
      std::lock_guard lock(shared_->mutex);
      --shared_->receivers;
    }

    /// Waits at most `timeout` for the next value.
    Received recv(std::chrono::milliseconds timeout) {
      std::unique_lock lock(shared_->mutex);
      shared_->arrived.wait_for(lock, timeout, [&] { return cursor_ < shared_->next || shared_->closed; });
      if (cursor_ < shared_->first) {
        std::uint64_t skipped = shared_->first - cursor_;
        cursor_ = shared_->first;
        return Lagged{skipped};
      }
      if (cursor_ < shared_->next) return shared_->values[static_cast<std::size_t>(cursor_++ - shared_->first)];
      if (shared_->closed) return Closed{};
      return Empty{};
    }

   private:
    std::shared_ptr<Shared> shared_;
    std::uint64_t cursor_ = 0;
  };

  explicit Broadcast(std::size_t capacity) : shared_(std::make_shared<Shared>()) { shared_->capacity = capacity; }
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;
  ~Broadcast() {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->arrived.notify_all();
  }

  std::unique_ptr<Receiver> subscribe() { return std::make_unique<Receiver>(shared_); }

  /// Whether anyone received it (false: nobody subscribed, the value is dropped).
  bool send(T value) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->receivers == 0) return false;
    shared_->values.push_back(std::move(value));
    ++shared_->next;
    if (shared_->values.size() > shared_->capacity) {
      shared_->values.pop_front();
      ++shared_->first;
    }
    shared_->arrived.notify_all();
    return true;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace velmora::util
