#pragma once
// The gateway commands, in two areas that keep their rows beside their entries.

#include "commands/dispatcher.hpp"

namespace velmora::commands {

/// The network reads, the sign-in relay and the faucet: commands without `authKind`.
CommandTable gateway_read_commands();
/// Usage, credit and spending-cap sessions, the operator overview, my jobs,
/// disputes and arbitration.
CommandTable gateway_account_commands();
/// The streamed chat completion into the caller's channel.
CommandTable gateway_stream_commands();

}  // namespace velmora::commands
