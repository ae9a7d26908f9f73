#pragma once
// The managed state of the wallet commands: a gateway client of its own for
// the default gateway, never replaced.

#include "gateway/client.hpp"

namespace velmora::wallet {

struct WalletState {
  gateway::GatewayClient client;
};

}  // namespace velmora::wallet
