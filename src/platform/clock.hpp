#pragma once
// The one clock that everything comparing expiries reads, so tests can set the time.

#include <chrono>
#include <cstdint>

namespace velmora::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;

  /// Whole Unix seconds, the fraction dropped; a clock before 1970 reads 0.
  std::int64_t unix_seconds() const {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
    return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
  }
};

}  // namespace velmora::platform
