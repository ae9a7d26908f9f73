#include "gateway/cache.hpp"

namespace velmora::gateway {

GatewayCache::GatewayCache(std::shared_ptr<const platform::Clock> clock) : clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point GatewayCache::now() const {
  return clock_ ? clock_->steady_now() : std::chrono::steady_clock::now();
}

GatewayCache::Outcome GatewayCache::cached_fetch(const std::string& key, std::chrono::milliseconds ttl,
                                                 const Fetch& fetch) {
  {
    std::lock_guard lock(entries_mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) {
      if (now() < it->second.expires) return it->second.value;
      entries_.erase(it);
    }
  }

  std::shared_ptr<Flight> flight;
  bool leader = false;
  {
    std::lock_guard lock(flights_mutex_);
    auto& slot = in_flight_[key];
    if (!slot) {
      slot = std::make_shared<Flight>();
      leader = true;
    }
    flight = slot;
  }

  if (!leader) {
    std::unique_lock lock(flight->mutex);
    flight->done.wait(lock, [&] { return flight->outcome.has_value() || flight->closed; });
    if (flight->outcome) return *flight->outcome;
    return std::unexpected(GatewayError::internal("in-flight gateway fetch vanished"));
  }

  auto withdraw = [&] {
    std::lock_guard lock(flights_mutex_);
    if (auto it = in_flight_.find(key); it != in_flight_.end() && it->second == flight) in_flight_.erase(it);
  };
  Outcome outcome;
  try {
    outcome = fetch();
  } catch (...) {
    // A leader that ends without an outcome still wakes its waiters, and the
    // next read of the key starts a new fetch.
    withdraw();
    std::lock_guard lock(flight->mutex);
    flight->closed = true;
    flight->done.notify_all();
    throw;
  }
  // The value is stored before the fetch is withdrawn: a reader in between
  // then finds one or the other, never neither (which would fetch again).
  if (outcome) {
    std::lock_guard lock(entries_mutex_);
    entries_.insert_or_assign(key, Entry{*outcome, now() + ttl});
  }
  withdraw();
  {
    std::lock_guard lock(flight->mutex);
    flight->outcome = outcome;
    flight->done.notify_all();
  }
  return outcome;
}

}  // namespace velmora::gateway
