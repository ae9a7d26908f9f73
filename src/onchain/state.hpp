#pragma once
// The managed state of the chain commands: a gateway client of its own for the
// default gateway (it reads the credit information), never replaced.

#include "gateway/client.hpp"
#include "onchain/receipt_wait.hpp"

namespace velmora::onchain {

struct OnchainState {
  gateway::GatewayClient client;
  /// The spends' receipt wait; only developer probes shorten it.
  ReceiptWait receipt_wait;
};

}  // namespace velmora::onchain
