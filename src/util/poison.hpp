#pragma once
// A mutex that remembers a holder which failed: when an exception unwinds
// through a guard, the lock is marked poisoned and every later `lock` reports
// it instead of handing out state that may be half changed. Callers decide
// what a poisoned lock means for them; nothing here ends the program.

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>

namespace velmora::util {

class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(PoisonableMutex& owner, std::unique_lock<std::mutex> lock)
        : owner_(&owner), lock_(std::move(lock)), unwinding_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > unwinding_) owner_->poisoned_ = true;
    }
    void unlock() { lock_.unlock(); }

   private:
    PoisonableMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_;
  };

  /// The guard, or nullopt when the lock is poisoned.
  std::optional<Guard> lock() { return checked(std::unique_lock<std::mutex>(mutex_)); }

  /// Without waiting: nullopt when another thread holds it or it is poisoned.
  std::optional<Guard> try_lock() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return checked(std::move(lock));
  }

  bool poisoned() const { return poisoned_; }
  /// Marks the lock failed, as an exception under it would (tests).
  void poison() { poisoned_ = true; }

 private:
  std::optional<Guard> checked(std::unique_lock<std::mutex> lock) {
    if (poisoned_) return std::nullopt;
    return std::optional<Guard>(std::in_place, *this, std::move(lock));
  }

  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace velmora::util
