#pragma once
// Which chain, which endpoint, which contracts: all from the gateway's credit
// information, fetched afresh for every chain command, plus an optional
// endpoint override in VELMORA_RPC_URL. The chain-id guard makes sure the
// endpoint serves the gateway's chain before anything is read, signed or
// broadcast.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/bytes.hpp"
#include "gateway/client.hpp"
#include "gateway/error.hpp"
#include "onchain/rpc.hpp"

namespace velmora::onchain {

inline constexpr std::uint64_t kArbitrumSepoliaChainId = 421614;
inline constexpr std::string_view kArbitrumOneRpc = "https://arbitrum-one.rpc.velmora.ai/rpc";
inline constexpr std::string_view kArbitrumSepoliaRpc = "https://arbitrum-sepolia.rpc.velmora.ai/rpc";

/// The contracts of the gateway's chain.
struct ChainContracts {
  std::uint64_t chain_id = 0;
  crypto::Address token{};
  crypto::Address credit_account{};
  crypto::Address settler{};
};

/// "Arbitrum One", "Arbitrum Sepolia", or "chain <id>".
std::string chain_display_name(std::uint64_t chain_id);

/// VELMORA_RPC_URL as it is now; absent when unset or not valid UTF-8.
std::optional<std::string> read_rpc_override();

/// The override, trimmed, when anything is left of it; else the chain's public endpoint.
std::expected<std::string, GatewayError> default_rpc_url(std::optional<std::string_view> override_url,
                                                         std::uint64_t chain_id);

/// `default_rpc_url` with the override as it is now.
std::expected<std::string, GatewayError> configured_rpc_url(std::uint64_t chain_id);

/// Whether the endpoint lives on this machine: no host, or "localhost" or "127.0.0.1".
bool is_local_endpoint(std::string_view host);

/// A provider for the endpoint; fails when the URL does not parse.
std::expected<ChainProvider, GatewayError> build_rpc_transport(std::string_view url);

/// The override or public endpoint of the chain, as a provider.
std::expected<ChainProvider, GatewayError> rpc_url(std::uint64_t chain_id);

/// The chain-id guard: the endpoint must serve `gateway_chain_id`.
std::expected<void, GatewayError> build_provider(const ChainProvider& provider, std::uint64_t gateway_chain_id);

/// "0x"/"0X" and exactly 40 hexadecimal digits, or the 40 digits alone.
std::expected<crypto::Address, GatewayError> parse_credit_address(std::string_view text, std::string_view field);

/// The credit information's chain and contracts (settler, token, credit account checked in that order).
std::expected<ChainContracts, GatewayError> contract_addresses(const gateway::GatewayClient& client);

}  // namespace velmora::onchain
