/*
 * Hands out copies of the one stored gateway client under a mutex, and replaces it when a call
 * names a different base URL; an exception midway poisons the state for every later call.
 */
#include "gateway/state.hpp"

#include "util/text.hpp"

namespace velmora::gateway {

std::expected<GatewayClient, GatewayError> GatewayState::client_for(std::optional<std::string_view> base_url) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return std::unexpected(GatewayError::internal("gateway state lock poisoned"));
  try {
    if (base_url) {
      std::string_view wanted = util::trim(*base_url);
      while (!wanted.empty() && wanted.back() == '/') wanted.remove_suffix(1);
      // A blank or all-slash URL ends up empty and keeps the current client.
      if (!wanted.empty() && wanted != client_.base_url()) {
        auto replacement = GatewayClient::create(wanted, clock_);
        if (!replacement) return std::unexpected(std::move(replacement.error()));
        client_ = std::move(*replacement);
      }
    }
    return client_;
  } catch (...) {
    poisoned_ = true;
    return std::unexpected(GatewayError::internal("gateway state lock poisoned"));
  }
}

}  // namespace velmora::gateway
