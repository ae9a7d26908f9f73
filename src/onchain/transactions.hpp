#pragma once
// The two ways the program touches its contracts: a read-only call, and a
// transaction signed with the wallet key, broadcast and followed to its
// receipt. The transaction's nonce, gas and fees come from the endpoint at
// send time; it never carries value.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "crypto/bytes.hpp"
#include "crypto/signer.hpp"
#include "gateway/error.hpp"
#include "onchain/receipt_wait.hpp"
#include "onchain/rpc.hpp"
#include "util/json.hpp"

namespace velmora::onchain {

/// Signs a call of `to` with `data` for the gateway's chain, broadcasts it and
/// waits for its receipt: the hash text on success or when the deadline
/// passes first. Runs the endpoint steps and the chain-id guard itself.
std::expected<std::string, GatewayError> send_and_wait_receipt(crypto::Signer signer, std::uint64_t chain_id,
                                                               const crypto::Address& to, std::vector<std::uint8_t> data,
                                                               const ReceiptWait& wait = {});

/// eth_call against the pending block; the answer's bytes unchanged.
std::expected<std::vector<std::uint8_t>, GatewayError> call_contract(const ChainProvider& provider,
                                                                     const crypto::Address& to,
                                                                     std::vector<std::uint8_t> data);

/// Whether a failed broadcast may still have put the transaction on its way,
/// so that its failure must name the hash: every failure but a 2xx error
/// answer that plainly says the node read the transaction and did not take it
/// (a code for a call never read, or the words of a known refusal such as
/// "insufficient funds" or "nonce too high"). A time-out, an internal error,
/// "already known", "nonce too low" or a message never seen keep the hash.
bool broadcast_may_have_landed(const RpcFailure& failure);

enum class ReceiptOutcome { Success, Failed };

/// A receipt's outcome: status 1, or a state root where there is no status, is success.
ReceiptOutcome receipt_outcome(const util::Json& receipt);

/// {"txHash": hash}.
util::Json tx_hash_reply(const std::string& hash);

}  // namespace velmora::onchain
