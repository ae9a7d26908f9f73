/*
 * Blocks unconfirmed spends on the mainnet: guard_mainnet returns an invalid_request error only
 * for chain 42161 without confirmation, and nothing for any other case.
 */
#include "onchain/guard.hpp"

namespace velmora::onchain {

std::optional<GatewayError> guard_mainnet(std::uint64_t chain_id, bool confirm_mainnet) {
  if (chain_id == kMainnetChainId && !confirm_mainnet) {
    return GatewayError::invalid_request(
        "Arbitrum One spend blocked \u2014 real funds are at stake. Confirm in the UI (amount + chain shown) before "
        "broadcasting.");
  }
  return std::nullopt;
}

}  // namespace velmora::onchain
