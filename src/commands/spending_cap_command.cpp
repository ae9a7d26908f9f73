/*
 * Reads the cap amount and duration, signs the cap through the wallet client with the stored
 * credentials and the clock, and resolves with the session written by `gateway::write_record`.
 */
#include "commands/spending_cap_command.hpp"

#include <cstdint>
#include <string>

#include "app/services.hpp"
#include "commands/reply.hpp"
#include "gateway/record.hpp"
#include "wallet/spending_cap.hpp"

namespace velmora::commands {

void wallet_sign_spending_cap(Invocation& inv) {
  auto amount = inv.required<std::string>("maxSpendWeiDecimalString");
  if (!amount) return inv.reject(amount.error());
  auto hours = inv.required<std::uint64_t>("durationHours");
  if (!hours) return inv.reject(hours.error());
  auto& services = inv.services();
  auto opened = wallet::sign_spending_cap(services.states.wallet->client, *services.platform.credentials,
                                          *services.platform.clock, *amount, *hours);
  // Argument errors reject with plain text, while failures of the signing reject with the command
  // error record.
  if (!opened) return reject_with(inv, opened.error());
  inv.resolve(gateway::write_record(*opened));
}

}  // namespace velmora::commands
