/*
 * Serves chain commands by asking the default gateway for the chain id and contract addresses,
 * resolving an RPC endpoint for that chain, and then reading contract state, querying a receipt,
 * or sending a signed transaction. All commands except chain_tx_status load the node key before
 * any network request, so a missing key fails first. Reads go through read_contract and spends
 * through spend, which adds amount parsing and a mainnet guard before signing and waiting for the
 * receipt.
 */
#include "commands/chain_commands.hpp"

#include <array>

#include "app/services.hpp"
#include "commands/reply.hpp"
#include "crypto/hex.hpp"
#include "onchain/endpoint.hpp"
#include "onchain/funds.hpp"
#include "onchain/guard.hpp"
#include "onchain/transactions.hpp"
#include "util/text.hpp"
#include "wallet/keyring.hpp"

namespace velmora::commands {
namespace {

const gateway::GatewayClient& chain_gateway(Invocation& inv) { return inv.services().states.onchain->client; }

void chain_info(Invocation& inv) {
  // Only the key's existence matters here; the signer goes at once.
  if (auto key = wallet::load_node_key(*inv.services().platform.credentials); !key) return reject_with(inv, key.error());
  auto info = chain_gateway(inv).credit_info();
  if (!info) return reject_with(inv, info.error());
  // Each of the three addresses must parse; the parsed value is discarded, and a failure names the
  // field that was bad.
  for (auto [text, field] : {std::pair<const std::string&, std::string_view>{info->token, "token"},
                             {info->credit_account, "creditAccount"},
                             {info->settler, "settler"}}) {
    if (auto address = onchain::parse_credit_address(text, field); !address) return reject_with(inv, address.error());
  }
  auto url = onchain::configured_rpc_url(info->chain_id);
  if (!url) return reject_with(inv, url.error());

  json reply = json::object();
  reply["rpcUrl"] = *url;
  reply["chainId"] = info->chain_id;
  reply["chainName"] = onchain::chain_display_name(info->chain_id);
  // Tells the interface whether real funds are at stake on this chain.
  reply["isMainnet"] = info->chain_id == onchain::kMainnetChainId;
  reply["token"] = info->token;
  reply["creditAccount"] = info->credit_account;
  reply["settler"] = info->settler;
  inv.resolve(std::move(reply));
}

void chain_tx_status(Invocation& inv) {
  auto text = inv.required<std::string>("txHash");
  if (!text) return inv.reject(text.error());
  // Any malformed hash gets the same message, whatever the exact fault in it.
  auto hash = parse_tx_hash(*text);
  if (!hash) return reject_with(inv, GatewayError::invalid_request("txHash must be a 32-byte hex string"));
  auto info = chain_gateway(inv).credit_info();
  if (!info) return reject_with(inv, info.error());
  auto provider = onchain::rpc_url(info->chain_id);
  if (!provider) return reject_with(inv, provider.error());
  // build_provider must succeed for this chain id before any request is sent.
  if (auto guarded = onchain::build_provider(*provider, info->chain_id); !guarded) return reject_with(inv, guarded.error());

  // The hash is re-encoded with a 0x prefix, so the node gets one form whichever form the
  // interface sent.
  auto receipt = provider->request("eth_getTransactionReceipt", json::array({crypto::to_hex_0x(*hash)}));
  if (!receipt) return reject_with(inv, GatewayError::unreachable(receipt.error()));
  // A null receipt means not yet mined; otherwise any outcome other than Success counts as failed.
  std::string status = receipt->is_null()                                                          ? "pending"
                       : onchain::receipt_outcome(*receipt) == onchain::ReceiptOutcome::Success ? "success"
                                                                                                  : "failed";
  json reply = json::object();
  reply["status"] = status;
  inv.resolve(std::move(reply));
}

// --- Funds: the token balance and withdrawal unlock time, and the four spends.

enum class Read { Balance, WithdrawableAt };

void read_contract(Invocation& inv, Read read) {
  auto signer = wallet::load_node_key(*inv.services().platform.credentials);
  if (!signer) return reject_with(inv, signer.error());
  auto contracts = onchain::contract_addresses(chain_gateway(inv));
  if (!contracts) return reject_with(inv, contracts.error());
  auto provider = onchain::rpc_url(contracts->chain_id);
  if (!provider) return reject_with(inv, provider.error());
  if (auto guarded = onchain::build_provider(*provider, contracts->chain_id); !guarded) {
    return reject_with(inv, guarded.error());
  }
  // Balance asks the token contract for balanceOf the wallet; the other read asks the credit
  // account for withdrawableAt of the same address.
  bool balance = read == Read::Balance;
  auto answer = onchain::call_contract(*provider, balance ? contracts->token : contracts->credit_account,
                                       onchain::call_data(balance ? onchain::kBalanceOf : onchain::kWithdrawableAt,
                                                          signer->address()));
  if (!answer) return reject_with(inv, answer.error());
  json reply = json::object();
  if (balance) {
    auto wei = onchain::read_balance(*answer);
    if (!wei) return reject_with(inv, wei.error());
    // The balance is sent as decimal text, since a 256-bit value does not fit a JSON number.
    reply["wei"] = crypto::to_decimal(*wei);
  } else {
    auto at = onchain::read_withdrawable_at(*answer);
    if (!at) return reject_with(inv, at.error());
    // No unlock time is reported as JSON null rather than a number.
    reply["unixSeconds"] = *at ? json(**at) : json(nullptr);
  }
  inv.resolve(std::move(reply));
}

void chain_token_balance(Invocation& inv) { read_contract(inv, Read::Balance); }
void chain_withdrawable_at(Invocation& inv) { read_contract(inv, Read::WithdrawableAt); }

enum class Spend { Approve, Deposit, InitiateWithdrawal, CompleteWithdrawal };

void spend(Invocation& inv, Spend kind) {
  // Only CompleteWithdrawal takes no amount argument.
  bool takes_amount = kind != Spend::CompleteWithdrawal;
  std::optional<std::string> amount_text;
  if (takes_amount) {
    auto text = inv.required<std::string>("amountWeiDecimal");
    if (!text) return inv.reject(text.error());
    amount_text = std::move(*text);
  }
  // The confirmation flag is optional; when absent it counts as false at the mainnet guard.
  auto confirm = inv.optional<bool>("confirmMainnet");
  if (!confirm) return inv.reject(confirm.error());

  // The key first: without one, nothing else is looked at.
  auto signer = wallet::load_node_key(*inv.services().platform.credentials);
  if (!signer) return reject_with(inv, signer.error());
  crypto::U256 amount = 0;
  if (amount_text) {
    auto parsed = crypto::parse_wei_decimal(util::trim(*amount_text), "amountWeiDecimal");
    if (!parsed) return reject_with(inv, parsed.error());
    // Zero is refused for Deposit and InitiateWithdrawal but accepted for Approve.
    if (*parsed == 0 && (kind == Spend::Deposit || kind == Spend::InitiateWithdrawal)) {
      return reject_with(inv, GatewayError::invalid_request("amountWeiDecimal must be a positive wei integer"));
    }
    amount = *parsed;
  }
  auto contracts = onchain::contract_addresses(chain_gateway(inv));
  if (!contracts) return reject_with(inv, contracts.error());
  // The guard sees the chain id and the flag; any error it returns rejects before anything is
  // signed.
  if (auto refused = onchain::guard_mainnet(contracts->chain_id, confirm->value_or(false))) {
    return reject_with(inv, *refused);
  }

  // The credit account is the target for every spend except Approve, which targets the token and
  // names the credit account as spender.
  crypto::Address target = contracts->credit_account;
  std::vector<std::uint8_t> data;
  switch (kind) {
    case Spend::Approve:
      target = contracts->token;
      data = onchain::call_data(onchain::kApprove, contracts->credit_account, amount);
      break;
    case Spend::Deposit:
      data = onchain::call_data(onchain::kDeposit, amount);
      break;
    case Spend::InitiateWithdrawal:
      // The amount was checked, but the contract's call takes none.
      data = onchain::call_data(onchain::kInitiateWithdrawal);
      break;
    case Spend::CompleteWithdrawal:
      data = onchain::call_data(onchain::kCompleteWithdrawal);
      break;
  }
  // The signer is moved in, so it cannot be reused after this call; the wait for the receipt
  // follows the onchain state's receipt_wait setting.
  auto hash = onchain::send_and_wait_receipt(std::move(*signer), contracts->chain_id, target, std::move(data),
                                             inv.services().states.onchain->receipt_wait);
  if (!hash) return reject_with(inv, hash.error());
  inv.resolve(onchain::tx_hash_reply(*hash));
}

void chain_approve(Invocation& inv) { spend(inv, Spend::Approve); }
void chain_deposit(Invocation& inv) { spend(inv, Spend::Deposit); }
void chain_initiate_withdrawal(Invocation& inv) { spend(inv, Spend::InitiateWithdrawal); }
void chain_complete_withdrawal(Invocation& inv) { spend(inv, Spend::CompleteWithdrawal); }

constexpr std::array kChainCommands{
    CommandSpec{"chain_info", Mode::Async, &chain_info},
    CommandSpec{"chain_tx_status", Mode::Async, &chain_tx_status},
    CommandSpec{"chain_token_balance", Mode::Async, &chain_token_balance},
    CommandSpec{"chain_withdrawable_at", Mode::Async, &chain_withdrawable_at},
    CommandSpec{"chain_approve", Mode::Async, &chain_approve},
    CommandSpec{"chain_deposit", Mode::Async, &chain_deposit},
    CommandSpec{"chain_initiate_withdrawal", Mode::Async, &chain_initiate_withdrawal},
    CommandSpec{"chain_complete_withdrawal", Mode::Async, &chain_complete_withdrawal},
};

}  // namespace

CommandTable chain_commands() { return kChainCommands; }

std::optional<crypto::Hash32> parse_tx_hash(std::string_view text) {
  std::string_view trimmed = util::trim(text);
  // Only one prefix is stripped; "0x" followed by 64 digits gives a 66-character input that
  // passes.
  std::string_view digits = trimmed.starts_with("0x") || trimmed.starts_with("0X") ? trimmed.substr(2) : trimmed;
  crypto::Hash32 hash{};
  // The length is checked before decoding, so 63 or 65 digits fail without touching the hex
  // parser.
  if (digits.size() != 64 || !crypto::from_hex_into(digits, hash)) return std::nullopt;
  return hash;
}

}  // namespace velmora::commands
