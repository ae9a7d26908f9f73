#pragma once
// Answering a command with the outcome of an area's function.

#include "commands/invocation.hpp"
#include "gateway/error.hpp"

namespace velmora::commands {

/// Rejects with the command error record of `error`.
inline void reject_with(Invocation& inv, const GatewayError& error) {
  inv.reject(json(to_command_error(error).serialize()));
}

}  // namespace velmora::commands
