/*
 * Reads a requester's usage through the client's cache and posts faucet claims. get_usage decodes
 * and checks the value on every call, while request_faucet decodes the answer with read_record
 * rather than read_checked, since FaucetResult has no check.
 */
#include "gateway/usage.hpp"

#include "util/json.hpp"

namespace velmora::gateway {

std::expected<UsageSummary, GatewayError> get_usage(const GatewayClient& client, const GatewayAuth& auth) {
  auto value = client.cached_get("usage:" + auth.cache_key(), client.lifetimes().usage, "/v1/usage", auth);
  if (!value) return std::unexpected(std::move(value.error()));
  return read_checked<UsageSummary>(*value);
}

std::expected<FaucetResult, GatewayError> request_faucet(const GatewayClient& client, std::string_view address) {
  auto answer = client.send_json(HttpMethod::Post, "/v1/faucet", GatewayAuth::none(), util::Json{{"address", address}},
                                 /*retry=*/false, /*reject_repeated_members=*/true);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_record<FaucetResult>(answer->first);
}

}  // namespace velmora::gateway
