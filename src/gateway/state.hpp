#pragma once
// The managed state of the gateway commands: one client behind a lock, which a
// command's base URL may replace (and with it the cache).

#include <mutex>
#include <optional>
#include <string_view>

#include "gateway/client.hpp"

namespace velmora::gateway {

class GatewayState {
 public:
  /// `clock` times the caches of replacement clients (null: the steady clock).
  explicit GatewayState(GatewayClient client, std::shared_ptr<const platform::Clock> clock = nullptr)
      : client_(std::move(client)), clock_(std::move(clock)) {}

  /// A copy of the stored client for one command. A `base_url` that differs
  /// from the stored one (after trimming and trailing slashes; case matters)
  /// replaces the client, lastingly; blank keeps it.
  std::expected<GatewayClient, GatewayError> client_for(std::optional<std::string_view> base_url);

 private:
  std::mutex mutex_;
  GatewayClient client_;
  std::shared_ptr<const platform::Clock> clock_;
  /// Set when a holder of the lock failed midway; every later call fails.
  bool poisoned_ = false;
};

/// The first step of every gateway command.
inline std::expected<GatewayClient, GatewayError> gateway_client_from_state(
    GatewayState& state, std::optional<std::string_view> base_url) {
  return state.client_for(base_url);
}

}  // namespace velmora::gateway
