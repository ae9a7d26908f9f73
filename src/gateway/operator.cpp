/*
 * Fetches one credential's operator overview through the cache. The decode-and-check step is kept
 * separate so a JSON value already held can be read without fetching.
 */
#include "gateway/operator.hpp"

namespace velmora::gateway {

std::expected<OperatorOverview, GatewayError> read_operator_overview(const util::Json& value) {
  return read_checked<OperatorOverview>(value);
}

std::expected<OperatorOverview, GatewayError> get_operator_overview(const GatewayClient& client,
                                                                    const GatewayAuth& auth) {
  // The cache key includes auth.cache_key(), so each credential key gets its own cached entry; the
  // request carries the same auth.
  auto value = client.cached_get("operator-overview:" + auth.cache_key(), client.lifetimes().operator_overview,
                                 "/v1/operator/overview", auth);
  if (!value) return std::unexpected(std::move(value.error()));
  return read_operator_overview(*value);
}

}  // namespace velmora::gateway
