#pragma once
// How long a send waits for its receipt after the broadcast, and how often it
// asks; and, for developer probes, how long the broadcast itself may take.

#include <chrono>
#include <optional>

namespace velmora::onchain {

struct ReceiptWait {
  std::chrono::milliseconds deadline{120'000};
  /// nullopt: the provider's poll interval (250 ms local, 7 s remote).
  std::optional<std::chrono::milliseconds> poll;
  /// The broadcast request's time limit; nullopt: the provider's own (60 s).
  std::optional<std::chrono::milliseconds> broadcast_limit;
};

}  // namespace velmora::onchain
