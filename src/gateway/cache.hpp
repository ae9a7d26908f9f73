#pragma once
// The last good answers of the cached gateway reads, each for its time to
// live, and the merging of concurrent reads of one key into one fetch.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "gateway/error.hpp"
#include "platform/clock.hpp"
#include "util/json.hpp"

namespace velmora::gateway {

class GatewayCache {
 public:
  using Outcome = std::expected<util::Json, GatewayError>;
  using Fetch = std::function<Outcome()>;

  /// `clock` reads the monotonic time of expiries; null: the steady clock.
  explicit GatewayCache(std::shared_ptr<const platform::Clock> clock = nullptr);

  /// The stored value while it lives; else one fetch for all concurrent
  /// callers of the key, whose value (never an error) is stored for `ttl`
  /// counted from the end of the fetch.
  Outcome cached_fetch(const std::string& key, std::chrono::milliseconds ttl, const Fetch& fetch);

 private:
  struct Flight {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Outcome> outcome;
    bool closed = false;
  };
  struct Entry {
    util::Json value;
    std::chrono::steady_clock::time_point expires;
  };

  std::chrono::steady_clock::time_point now() const;

  std::shared_ptr<const platform::Clock> clock_;
  std::mutex entries_mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::mutex flights_mutex_;
  std::map<std::string, std::shared_ptr<Flight>, std::less<>> in_flight_;
};

}  // namespace velmora::gateway
