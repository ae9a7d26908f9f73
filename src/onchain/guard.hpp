#pragma once
// The one rule that protects real funds: no spend on the mainnet unless the
// interface says the user confirmed it, having seen amount and chain.

#include <cstdint>
#include <optional>

#include "gateway/error.hpp"

namespace velmora::onchain {

/// Arbitrum One, the only chain on which real funds are at stake.
inline constexpr std::uint64_t kMainnetChainId = 42161;

/// An invalid_request error for an unconfirmed spend on the mainnet; none on
/// every other chain, whatever the flag says.
std::optional<GatewayError> guard_mainnet(std::uint64_t chain_id, bool confirm_mainnet);

}  // namespace velmora::onchain
