#pragma once
// A transaction request in the JSON form the oracle's transaction operations
// take (tests/oracle/oracle.mjs): integers as decimal text, the nonce a JSON
// number, "to" EIP-55 or null, data "0x" hexadecimal.

#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "crypto/address.hpp"
#include "crypto/amount.hpp"
#include "crypto/hex.hpp"
#include "crypto/transaction.hpp"

namespace velmora::testing {

inline nlohmann::json oracle_transaction(const crypto::TransactionRequest& request) {
  nlohmann::json tx = {
      {"chainId", std::to_string(request.chain_id)},
      {"nonce", request.nonce},
      {"gasLimit", crypto::to_decimal(request.gas_limit)},
      {"to", request.to ? nlohmann::json(crypto::checksum_address(*request.to)) : nlohmann::json(nullptr)},
      {"value", crypto::to_decimal(request.value)},
      {"data", crypto::to_hex_0x(request.data)},
  };
  if (const auto* fees = std::get_if<crypto::Eip1559Fees>(&request.fees)) {
    tx["type"] = 2;
    tx["maxPriorityFeePerGas"] = crypto::to_decimal(fees->max_priority_fee_per_gas);
    tx["maxFeePerGas"] = crypto::to_decimal(fees->max_fee_per_gas);
  } else {
    tx["type"] = 0;
    tx["gasPrice"] = crypto::to_decimal(std::get<crypto::LegacyGasPrice>(request.fees).gas_price);
  }
  return tx;
}

}  // namespace velmora::testing
