/*
 * A Resolver that keeps the first answer of a call, resolved or rejected, and counts every answer
 * it gets, so a test thread can block until the call has answered and then check that it answered
 * only once.
 */
#pragma once
// A resolver that records the one answer of a call and lets a test wait for it.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "commands/invocation.hpp"

namespace velmora::testing {

class Recorder final : public commands::Resolver {
 public:
  void resolve(commands::json reply) override { set(true, std::move(reply)); }
  void reject(commands::json error) override { set(false, std::move(error)); }

  // Returns false if no answer came within `timeout`; the predicate form also covers an answer
  // that arrived before the wait began.
  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return answer_.has_value(); });
  }
  // Reads the stored answer, so it may only be called after `wait` returned true.
  bool ok() const { return answer_->first; }
  const commands::json& value() const { return answer_->second; }
  int count() const { return count_; }

 private:
  void set(bool ok, commands::json value) {
    std::lock_guard lock(mutex_);
    ++count_;
    // Only the first answer is kept; a second one just raises `count_`, which lets a test spot a
    // call that answered twice.
    if (!answer_) answer_.emplace(ok, std::move(value));
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<std::pair<bool, commands::json>> answer_;
  int count_ = 0;
};

}  // namespace velmora::testing
