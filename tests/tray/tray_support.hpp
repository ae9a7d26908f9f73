#pragma once
// Sinks that record what the tray's tasks hand on: diagnostic lines and
// dispatched alert lists, with waits for a number of them.

#include <chrono>
#include <condition_variable>
#include <ostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tray/alerts.hpp"

namespace velmora::tray {

// Readable failures.
inline void PrintTo(const AlertCandidate& c, std::ostream* out) {
  *out << "{" << c.title << " | " << c.body << " | " << c.rule << "}";
}
inline void PrintTo(const AlertRecord& r, std::ostream* out) {
  *out << "{" << r.ts << " | " << r.title << " | " << r.body << " | " << r.rule << "}";
}

}  // namespace velmora::tray

namespace velmora::testing {

/// Lines written to a `LineSink`. Shared, so a task that outlives the test's
/// scope still writes into live memory.
class LineRecord {
 public:
  static std::shared_ptr<LineRecord> make() { return std::make_shared<LineRecord>(); }
  static tray::LineSink sink(const std::shared_ptr<LineRecord>& record) {
    return [record](std::string_view line) {
      std::lock_guard lock(record->mutex_);
      record->lines_.emplace_back(line);
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

/// Every list handed to an `AlertSink`, in order. With `hold_at` n, the n-th
/// dispatch does not return until `release()`: a poller cannot start its
/// next cycle meanwhile, so a test reads a settled state.
class DispatchRecord {
 public:
  explicit DispatchRecord(std::size_t hold_at = 0) : hold_at_(hold_at) {}

  static tray::AlertSink sink(const std::shared_ptr<DispatchRecord>& record) {
    return [record](std::vector<tray::AlertCandidate> candidates) { record->add(std::move(candidates)); };
  }

  /// Waits (at most 20 s) until `n` lists have arrived; returns all so far.
  std::vector<std::vector<tray::AlertCandidate>> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return lists_.size() >= n; });
    return lists_;
  }
  /// The candidates of every list so far, in order.
  std::vector<tray::AlertCandidate> wait_for_candidates(std::size_t n) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return candidate_count() >= n; });
    std::vector<tray::AlertCandidate> all;
    for (const auto& list : lists_) all.insert(all.end(), list.begin(), list.end());
    return all;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    arrived_.notify_all();
  }

 private:
  void add(std::vector<tray::AlertCandidate> candidates) {
    std::unique_lock lock(mutex_);
    lists_.push_back(std::move(candidates));
    arrived_.notify_all();
    if (lists_.size() == hold_at_) arrived_.wait(lock, [&] { return released_; });
  }
  std::size_t candidate_count() const {
    std::size_t n = 0;
    for (const auto& list : lists_) n += list.size();
    return n;
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::vector<tray::AlertCandidate>> lists_;
  std::size_t hold_at_;
  bool released_ = false;
};

}  // namespace velmora::testing
