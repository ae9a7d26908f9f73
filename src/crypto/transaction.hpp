#pragma once
// Ethereum transactions, signed for eth_sendRawTransaction: EIP-1559 (type 2,
// with an empty access list) when the node offers fee caps, and the legacy
// form (type 0) with an EIP-155 signature when it offers only a gas price.
// Both bind the chain id into what is signed, so a transaction cannot be
// replayed on another chain.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "crypto/amount.hpp"
#include "crypto/bytes.hpp"
#include "crypto/signer.hpp"

namespace velmora::crypto {

struct Eip1559Fees {
  U256 max_priority_fee_per_gas;
  U256 max_fee_per_gas;
};

struct LegacyGasPrice {
  U256 gas_price;
};

struct TransactionRequest {
  std::uint64_t chain_id = 0;  // never 0: signing refuses a transaction valid on every chain
  std::uint64_t nonce = 0;
  U256 gas_limit;
  std::optional<Address> to;  // none creates a contract
  U256 value;
  std::vector<std::uint8_t> data;
  std::variant<Eip1559Fees, LegacyGasPrice> fees;
};

struct SignedTransaction {
  /// 0x02 followed by the RLP list for type 2; the bare RLP list for legacy.
  std::vector<std::uint8_t> raw;
  /// keccak-256 of `raw`: the hash the node and explorers know it by.
  Hash32 hash{};

  /// "0x" followed by 64 lower-case hexadecimal digits.
  std::string hash_text() const;
};

/// The digest that is signed: keccak-256 of 0x02 and the RLP list of the nine
/// unsigned fields for type 2; of the RLP list of the six legacy fields
/// followed by chain id, 0, 0 (EIP-155) for legacy.
Hash32 signing_hash(const TransactionRequest& request);

/// Signs and encodes. The signature's v becomes the y-parity (0/1) for type 2
/// and chain_id × 2 + 35 + parity for legacy. Errors: "chain id must not be
/// 0", or the signer's own text.
std::expected<SignedTransaction, std::string> sign_transaction(const TransactionRequest& request, const Signer& signer);

}  // namespace velmora::crypto
