#pragma once
// The command that signs a spending cap and opens a credit session with it.

#include "commands/invocation.hpp"

namespace velmora::commands {

/// Arguments `maxSpendWeiDecimalString` (string) and `durationHours`
/// (unsigned 64-bit); replies with the gateway's SpendingCapSessionResponse.
/// Talks to the default gateway through the wallet state's own client.
void wallet_sign_spending_cap(Invocation& inv);

}  // namespace velmora::commands
