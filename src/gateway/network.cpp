/*
 * Fetches the status, stats and economics views without credentials through the client's cache.
 * Each call then decodes and checks the cached raw JSON.
 */
#include "gateway/network.hpp"

namespace velmora::gateway {

std::expected<NetworkStatus, GatewayError> get_network_status(const GatewayClient& client) {
  auto value = client.cached_get("status", client.lifetimes().status, "/v1/status", GatewayAuth::none());
  // A fetch or cache failure is passed on unchanged. Only a successful raw value reaches
  // read_checked, which decodes fully before running the record's checks.
  if (!value) return std::unexpected(std::move(value.error()));
  return read_checked<NetworkStatus>(*value);
}

std::expected<NetworkStats, GatewayError> get_stats(const GatewayClient& client) {
  auto value = client.cached_get("stats", client.lifetimes().stats, "/v1/stats", GatewayAuth::none());
  if (!value) return std::unexpected(std::move(value.error()));
  return read_checked<NetworkStats>(*value);
}

std::expected<Economics, GatewayError> get_network_economics(const GatewayClient& client) {
  // Economics figures arrive as wei text, so a non-digit figure fails only after a successful
  // decode.
  auto value =
      client.cached_get("economics", client.lifetimes().economics, "/v1/network/economics", GatewayAuth::none());
  if (!value) return std::unexpected(std::move(value.error()));
  return read_checked<Economics>(*value);
}

}  // namespace velmora::gateway
