#pragma once
// The managed state of the chain commands: a gateway client of its own for the
// default gateway (it reads the credit information), never replaced.

#include "gateway/client.hpp"

namespace velmora::onchain {

struct OnchainState {
  gateway::GatewayClient client;
};

}  // namespace velmora::onchain
