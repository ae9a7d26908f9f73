/*
 * Resolves the endpoint and contracts for chain commands. configured_rpc_url picks the
 * VELMORA_RPC_URL override or the chain's public endpoint. build_rpc_transport parses that URL
 * with libcurl and wraps it in a ChainProvider that knows whether the host is local.
 * build_provider rejects an endpoint whose chain id differs from the gateway's, and
 * contract_addresses turns the gateway's credit information into checked addresses; every failure
 * comes back as a GatewayError.
 */
#include "onchain/endpoint.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "crypto/hex.hpp"
#include "onchain/guard.hpp"
#include "util/text.hpp"

namespace velmora::onchain {
namespace {

// The chain requests' own limits (the endpoint's answers are small).
constexpr std::chrono::milliseconds kConnectLimit{10'000};

// Owns one libcurl URL handle, so the destructor releases it on every return path of
// build_rpc_transport.
struct UrlHandle {
  CURLU* url = curl_url();
  ~UrlHandle() { curl_url_cleanup(url); }
};

}  // namespace

std::string chain_display_name(std::uint64_t chain_id) {
  if (chain_id == kMainnetChainId) return "Arbitrum One";
  if (chain_id == kArbitrumSepoliaChainId) return "Arbitrum Sepolia";
  return fmt::format("chain {}", chain_id);
}

std::optional<std::string> read_rpc_override() { return util::environment_text("VELMORA_RPC_URL"); }

std::expected<std::string, GatewayError> default_rpc_url(std::optional<std::string_view> override_url,
                                                         std::uint64_t chain_id) {
  if (override_url) {
    std::string_view trimmed = util::trim(*override_url);
    // An override that is empty or only whitespace falls through to the public endpoint instead of
    // being used as a URL.
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (chain_id == kMainnetChainId) return std::string(kArbitrumOneRpc);
  if (chain_id == kArbitrumSepoliaChainId) return std::string(kArbitrumSepoliaRpc);
  // Only the two known chains have a built-in endpoint; any other chain id needs the override.
  return std::unexpected(GatewayError::internal(
      fmt::format("gateway reports chain {}, which has no known public RPC — set VELMORA_RPC_URL", chain_id)));
}

bool is_local_endpoint(std::string_view host) { return host.empty() || host == "localhost" || host == "127.0.0.1"; }

std::expected<ChainProvider, GatewayError> build_rpc_transport(std::string_view url) {
  UrlHandle parsed;
  std::string text(url);
  // Any scheme parses here; one the HTTP client cannot speak fails at the first request.
  CURLUcode rc = curl_url_set(parsed.url, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    return std::unexpected(
        GatewayError::internal(fmt::format("configured rpc url '{}' is invalid: {}", text, curl_url_strerror(rc))));
  }
  std::string host;
  char* raw_host = nullptr;
  // When no host can be read, host stays empty, and is_local_endpoint then counts the endpoint as
  // local.
  if (curl_url_get(parsed.url, CURLUPART_HOST, &raw_host, 0) == CURLUE_OK && raw_host != nullptr) {
    host = raw_host;
    // Lower-cased so that "LOCALHOST" also matches the local-host comparison.
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  }
  // curl_free accepts a null pointer, so this runs whether or not the host was read.
  curl_free(raw_host);
  // The client sets only a connect limit; each request carries its own total limit, which
  // ChainProvider::call caps.
  auto http = gateway::HttpClient::create(gateway::HttpLimits{.connect = kConnectLimit, .read = std::nullopt});
  if (!http) return std::unexpected(GatewayError::internal("cannot create the RPC client: " + http.error()));
  return ChainProvider(std::move(text), is_local_endpoint(host), std::move(*http));
}

std::expected<std::string, GatewayError> configured_rpc_url(std::uint64_t chain_id) {
  auto override_url = read_rpc_override();
  // The view points into override_url, which stays alive until default_rpc_url returns.
  return default_rpc_url(override_url ? std::optional<std::string_view>(*override_url) : std::nullopt, chain_id);
}

std::expected<ChainProvider, GatewayError> rpc_url(std::uint64_t chain_id) {
  auto url = configured_rpc_url(chain_id);
  if (!url) return std::unexpected(url.error());
  return build_rpc_transport(*url);
}

std::expected<void, GatewayError> build_provider(const ChainProvider& provider, std::uint64_t gateway_chain_id) {
  auto served = provider.chain_id();
  if (!served) {
    // Failing to ask the endpoint at all counts as unreachable, while a wrong chain below counts
    // as an invalid request.
    return std::unexpected(GatewayError::unreachable("failed to read chain id from RPC: " + served.error()));
  }
  if (*served != gateway_chain_id) {
    return std::unexpected(GatewayError::invalid_request(
        fmt::format("chain mismatch: gateway operates on {} (chain {}) but RPC served chain {} — refusing to sign or "
                    "broadcast",
                    chain_display_name(gateway_chain_id), gateway_chain_id, *served)));
  }
  return {};
}

std::expected<crypto::Address, GatewayError> parse_credit_address(std::string_view text, std::string_view field) {
  // Only one prefix is removed, and exactly 40 hex digits must remain to fill the 20-byte address;
  // 39 or 41 digits fail before any decoding.
  std::string_view digits = text.starts_with("0x") || text.starts_with("0X") ? text.substr(2) : text;
  crypto::Address address{};
  if (digits.size() != 40 || !crypto::from_hex_into(digits, address)) {
    return std::unexpected(GatewayError::internal(fmt::format("{} from gateway credit info is not a valid address", field)));
  }
  return address;
}

std::expected<ChainContracts, GatewayError> contract_addresses(const gateway::GatewayClient& client) {
  auto info = client.credit_info();
  if (!info) return std::unexpected(info.error());
  ChainContracts contracts;
  contracts.chain_id = info->chain_id;
  auto settler = parse_credit_address(info->settler, "settler");
  if (!settler) return std::unexpected(settler.error());
  auto token = parse_credit_address(info->token, "token");
  if (!token) return std::unexpected(token.error());
  auto credit_account = parse_credit_address(info->credit_account, "creditAccount");
  if (!credit_account) return std::unexpected(credit_account.error());
  // The contracts are filled only after all three addresses have parsed, so a failure never
  // returns a partial result.
  contracts.settler = *settler;
  contracts.token = *token;
  contracts.credit_account = *credit_account;
  return contracts;
}

}  // namespace velmora::onchain
