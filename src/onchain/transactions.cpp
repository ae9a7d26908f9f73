#include "onchain/transactions.hpp"

#include <algorithm>
#include <string_view>
#include <thread>

#include "crypto/address.hpp"
#include "crypto/hex.hpp"
#include "crypto/transaction.hpp"
#include "onchain/endpoint.hpp"

namespace velmora::onchain {
namespace {

using util::Json;

// The fee estimate: the base fee of the next block doubled (room for six
// full blocks of rises) plus a tip from recent blocks' 20th percentile.
constexpr int kFeeHistoryBlocks = 10;
constexpr double kTipPercentile = 20.0;

std::string hex_data(const std::vector<std::uint8_t>& bytes) { return crypto::to_hex_0x(bytes); }

Json call_object(const crypto::Address& from, const crypto::Address& to, const std::vector<std::uint8_t>& data) {
  Json call = Json::object();
  call["from"] = crypto::lower_address(from);
  call["to"] = crypto::lower_address(to);
  call["input"] = hex_data(data);
  return call;
}

/// The tip: the median of recent blocks' rewards at the percentile.
std::expected<crypto::U256, std::string> recent_tip(const Json& history) {
  if (!history.is_object() || !history.contains("reward") || !history["reward"].is_array()) return crypto::U256(0);
  std::vector<crypto::U256> tips;
  for (const Json& block : history["reward"]) {
    if (!block.is_array() || block.empty()) continue;
    auto tip = parse_quantity(block[0]);
    if (!tip) return std::unexpected(tip.error());
    tips.push_back(*tip);
  }
  if (tips.empty()) return crypto::U256(0);
  std::sort(tips.begin(), tips.end());
  return tips[tips.size() / 2];
}

/// EIP-1559 fee caps where the endpoint's blocks carry a base fee; a legacy
/// gas price where they do not.
std::expected<std::variant<crypto::Eip1559Fees, crypto::LegacyGasPrice>, std::string> estimate_fees(
    const ChainProvider& provider) {
  auto block = provider.request("eth_getBlockByNumber", Json::array({"latest", false}));
  if (!block) return std::unexpected(block.error());
  bool has_base_fee = block->is_object() && block->contains("baseFeePerGas") && !(*block)["baseFeePerGas"].is_null();
  if (!has_base_fee) {
    auto price = provider.request("eth_gasPrice", Json::array());
    if (!price) return std::unexpected(price.error());
    auto gas_price = parse_quantity(*price);
    if (!gas_price) return std::unexpected(gas_price.error());
    return crypto::LegacyGasPrice{*gas_price};
  }
  auto history = provider.request("eth_feeHistory", Json::array({quantity_text(kFeeHistoryBlocks), "latest",
                                                                 Json::array({kTipPercentile})}));
  if (!history) return std::unexpected(history.error());
  // The last base fee of the history is the next block's.
  if (!history->is_object() || !history->contains("baseFeePerGas") || !(*history)["baseFeePerGas"].is_array() ||
      (*history)["baseFeePerGas"].empty()) {
    return std::unexpected(std::string("deserialization error: fee history without base fees"));
  }
  auto next_base = parse_quantity((*history)["baseFeePerGas"].back());
  if (!next_base) return std::unexpected(next_base.error());
  auto tip = recent_tip(*history);
  if (!tip) return std::unexpected(tip.error());
  return crypto::Eip1559Fees{*tip, *next_base * 2 + *tip};
}

/// The words of a node's message, lower-cased: runs of ASCII letters and
/// digits, split also where a capital follows a small letter ("AlreadyKnown").
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  char last = 0;
  for (char c : text) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    bool new_word = !alnum || ((c >= 'A' && c <= 'Z') && last >= 'a' && last <= 'z');
    if (new_word && !word.empty()) {
      words.push_back(word);
      word.clear();
    }
    if (alnum) word.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    last = c;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

/// Whether a broadcast's error answer plainly says the node read the
/// transaction and did not take it: a code saying the call itself was never
/// read (parse error, invalid request, unknown method, invalid params), or
/// the words of a refusal nodes give. Anything else, a time-out or internal
/// error of a front that passed the call on included, may have let it through.
/// The message alone counts (not `data`), in whole words, so "insufficientfunds"
/// or "invalid transaction" is no refusal, nor is a word the list does not know.
bool says_node_turned_it_away(const RpcFailure& failure) {
  static constexpr std::int64_t kUnreadCalls[] = {-32700, -32600, -32601, -32602};
  if (failure.code && std::ranges::find(kUnreadCalls, *failure.code) != std::ranges::end(kUnreadCalls)) return true;
  // Each refusal in the spellings of geth (and the nodes built on it),
  // anvil, erigon and nethermind.
  static const std::vector<std::vector<std::string>> kRefusals = {
      {"insufficient", "funds"},
      {"underpriced"}, {"fee", "too", "low"}, {"less", "than", "block", "base", "fee"},
      {"exceeds", "the", "configured", "cap"}, {"higher", "than", "max", "fee", "per", "gas"},
      // "intrinsic gas too low", and anvil's "intrinsic gas too high": over the block's limit.
      {"intrinsic", "gas"}, {"block", "gas", "limit"}, {"gas", "limit", "reached"},
      {"invalid", "sender"}, {"failed", "to", "recover", "sender"},
      {"invalid", "signature"}, {"invalid", "tx", "signature"}, {"invalid", "transaction", "v", "r", "s", "values"},
      {"invalid", "chain", "id"}, {"invalid", "tx", "chain", "id"},
      {"nonce", "too", "high"}, {"nonce", "too", "far", "in", "future"},
      {"oversized", "data"}, {"transaction", "too", "large"},
      {"execution", "reverted"},
  };
  auto words = words_of(failure.node_message);
  return std::any_of(kRefusals.begin(), kRefusals.end(), [&](const std::vector<std::string>& phrase) {
    return std::search(words.begin(), words.end(), phrase.begin(), phrase.end()) != words.end();
  });
}

/// Completes, signs and broadcasts; gives the hash text.
std::expected<std::string, std::string> broadcast(const ChainProvider& provider, const crypto::Signer& signer,
                                                  std::uint64_t chain_id, const crypto::Address& to,
                                                  std::vector<std::uint8_t> data, const ReceiptWait& wait) {
  auto nonce_answer =
      provider.request("eth_getTransactionCount", Json::array({crypto::lower_address(signer.address()), "pending"}));
  if (!nonce_answer) return std::unexpected(nonce_answer.error());
  auto nonce = parse_quantity_u64(*nonce_answer);
  if (!nonce) return std::unexpected(nonce.error());

  auto gas_answer = provider.request("eth_estimateGas", Json::array({call_object(signer.address(), to, data)}));
  if (!gas_answer) return std::unexpected(gas_answer.error());
  auto gas = parse_quantity(*gas_answer);
  if (!gas) return std::unexpected(gas.error());

  auto fees = estimate_fees(provider);
  if (!fees) return std::unexpected(fees.error());

  crypto::TransactionRequest request{
      .chain_id = chain_id,
      .nonce = *nonce,
      .gas_limit = *gas,
      .to = to,
      .value = 0,
      .data = std::move(data),
      .fees = *fees,
  };
  auto signed_tx = crypto::sign_transaction(request, signer);
  if (!signed_tx) return std::unexpected("signing failed: " + signed_tx.error());
  // Sent once: a copy the node answered "nonce too low" or "already known"
  // would hide that the first one was taken.
  auto sent = provider.call("eth_sendRawTransaction", Json::array({crypto::to_hex_0x(signed_tx->raw)}),
                            wait.broadcast_limit, Sending::Once);
  if (!sent) {
    if (!broadcast_may_have_landed(sent.error())) return std::unexpected(std::move(sent.error().description));
    // The node may hold the transaction though its answer says otherwise or
    // was lost: its hash keeps the user from sending it twice. Where in doubt
    // it is named, since a hash that never gets a receipt only costs a wait.
    return std::unexpected(sent.error().description + " (transaction " + signed_tx->hash_text() +
                           " may have been broadcast)");
  }
  return signed_tx->hash_text();
}

}  // namespace

bool broadcast_may_have_landed(const RpcFailure& failure) {
  return !failure.refused || !says_node_turned_it_away(failure);
}

ReceiptOutcome receipt_outcome(const Json& receipt) {
  if (receipt.contains("status") && !receipt["status"].is_null()) {
    auto status = parse_quantity(receipt["status"]);
    return status && *status == 1 ? ReceiptOutcome::Success : ReceiptOutcome::Failed;
  }
  return receipt.contains("root") && receipt["root"].is_string() ? ReceiptOutcome::Success : ReceiptOutcome::Failed;
}

std::expected<std::string, GatewayError> send_and_wait_receipt(crypto::Signer signer, std::uint64_t chain_id,
                                                               const crypto::Address& to, std::vector<std::uint8_t> data,
                                                               const ReceiptWait& wait) {
  auto provider = rpc_url(chain_id);
  if (!provider) return std::unexpected(provider.error());
  if (auto guarded = build_provider(*provider, chain_id); !guarded) return std::unexpected(guarded.error());

  auto hash = broadcast(*provider, signer, chain_id, to, std::move(data), wait);
  if (!hash) return std::unexpected(GatewayError::unreachable("failed to broadcast transaction: " + hash.error()));

  // The deadline counts from the broadcast; the first request goes out at once.
  auto deadline = std::chrono::steady_clock::now() + wait.deadline;
  auto poll = wait.poll.value_or(provider->poll_interval());
  // A request still out when the deadline comes is abandoned with the wait;
  // its time limit is the time left (a failure that close to it counts as the deadline).
  constexpr std::chrono::milliseconds kDeadlineSlack{50};
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto receipt = provider->request("eth_getTransactionReceipt", Json::array({*hash}),
                                     std::max(left, std::chrono::milliseconds(1)));
    if (!receipt) {
      if (std::chrono::steady_clock::now() + kDeadlineSlack >= deadline) return *hash;
      // The transaction was sent: its hash tells the user not to send it again.
      return std::unexpected(GatewayError::unreachable("failed while waiting for receipt: " + receipt.error() +
                                                       " (transaction " + *hash + " was broadcast)"));
    }
    if (receipt->is_object()) {
      if (receipt_outcome(*receipt) == ReceiptOutcome::Success) return *hash;
      return std::unexpected(GatewayError::internal("transaction reverted on-chain: " + *hash));
    }
    // No receipt in time: the transaction is on its way; the interface follows it.
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return *hash;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(poll, deadline - now));
    if (std::chrono::steady_clock::now() >= deadline) return *hash;
  }
}

std::expected<std::vector<std::uint8_t>, GatewayError> call_contract(const ChainProvider& provider,
                                                                     const crypto::Address& to,
                                                                     std::vector<std::uint8_t> data) {
  Json call = Json::object();
  call["to"] = crypto::lower_address(to);
  call["input"] = hex_data(data);
  auto answer = provider.request("eth_call", Json::array({std::move(call), "pending"}));
  if (!answer) return std::unexpected(GatewayError::unreachable(answer.error()));
  auto bytes = parse_data(*answer);
  if (!bytes) return std::unexpected(GatewayError::unreachable(bytes.error()));
  return std::move(*bytes);
}

Json tx_hash_reply(const std::string& hash) {
  Json reply = Json::object();
  reply["txHash"] = hash;
  return reply;
}

}  // namespace velmora::onchain
