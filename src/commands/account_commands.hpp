#pragma once
// The chat-service account commands: status, direct pairing with the wallet
// key, the bearer token for the interface, sign-out, and pairing through the
// system browser.

#include "commands/dispatcher.hpp"
#include "commands/invocation.hpp"

namespace velmora::commands {

void account_status(Invocation& inv);
void account_pair(Invocation& inv);
void account_sign_out(Invocation& inv);
void account_session_token(Invocation& inv);
void account_pair_browser_start(Invocation& inv);
void account_pair_open_browser(Invocation& inv);
void account_pair_browser_poll(Invocation& inv);

/// The rows of the account commands.
CommandTable account_commands();

}  // namespace velmora::commands
