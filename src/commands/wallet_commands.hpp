#pragma once
// The wallet commands: the key, its status and the gateway session.

#include "commands/dispatcher.hpp"
#include "commands/invocation.hpp"

namespace velmora::commands {

void wallet_status(Invocation& inv);
void wallet_generate_key(Invocation& inv);
void wallet_import_key(Invocation& inv);
void wallet_sign_in(Invocation& inv);
void wallet_sign_out(Invocation& inv);
void wallet_session_info(Invocation& inv);

/// The rows of the wallet commands, `wallet_sign_spending_cap` among them.
CommandTable wallet_commands();

}  // namespace velmora::commands
