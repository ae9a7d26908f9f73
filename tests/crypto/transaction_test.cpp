// Transactions, EIP-1559 and legacy with EIP-155: byte for byte against
// ethers signing the same request with the same key (RFC 6979 signatures are
// deterministic), and read back by ethers' parser.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "crypto/address.hpp"
#include "crypto/hex.hpp"
#include "crypto/signer.hpp"
#include "crypto/transaction.hpp"
#include "oracle_checks.hpp"
#include "transaction_oracle.hpp"

namespace velmora::crypto {
namespace {

using velmora::testing::ask;
using velmora::testing::kKeys;
using velmora::testing::oracle_transaction;
using velmora::testing::signer_of;

const U256 kU256Max = std::numeric_limits<U256>::max();
const U256 kGwei = 1'000'000'000;
constexpr std::uint64_t kLargestEthersNonce = (std::uint64_t{1} << 53) - 1;  // ethers holds nonces in doubles
constexpr std::uint64_t kLargeChain = (std::uint64_t{1} << 32) + 1;

Address contract() { return *parse_address("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"); }

// approve(spender, amount): a selector and two words, the shape of every
// call the wallet makes.
std::vector<std::uint8_t> approve_call() {
  return *from_hex("095ea7b3" "000000000000000000000000fb6916095ca1df60bb79ce92ce3ea74c37c5d359"
                   "0000000000000000000000000000000000000000000000004563918244f40000");
}

// What ethers' parser must read from our bytes: the request's own fields.
nlohmann::json expected_fields(const TransactionRequest& request, const Signer& signer, const std::string& hash) {
  nlohmann::json tx = oracle_transaction(request);
  const bool eip1559 = tx["type"] == 2;
  tx["from"] = signer.address_text();
  tx["gasPrice"] = eip1559 ? nlohmann::json(nullptr) : tx["gasPrice"];
  tx["maxPriorityFeePerGas"] = eip1559 ? tx["maxPriorityFeePerGas"] : nlohmann::json(nullptr);
  tx["maxFeePerGas"] = eip1559 ? tx["maxFeePerGas"] : nlohmann::json(nullptr);
  tx["accessList"] = eip1559 ? nlohmann::json(0) : nlohmann::json(nullptr);
  tx["hash"] = hash;
  return tx;
}

// Signs with us and with ethers and compares everything that can differ.
void expect_same_as_ethers(const TransactionRequest& request, const std::string& key) {
  Signer signer = signer_of(key);
  auto ours = sign_transaction(request, signer);
  ASSERT_TRUE(ours.has_value()) << ours.error();
  nlohmann::json theirs = ask({{"op", "signTransaction"}, {"key", key}, {"tx", oracle_transaction(request)}});
  EXPECT_EQ(to_hex_0x(ours->raw), theirs["raw"]);
  EXPECT_EQ(to_hex_0x(signing_hash(request)), theirs["unsignedHash"]);
  EXPECT_EQ(ours->hash_text(), theirs["hash"]);
  nlohmann::json parsed = ask({{"op", "parseTransaction"}, {"raw", to_hex_0x(ours->raw)}});
  EXPECT_EQ(parsed, expected_fields(request, signer, ours->hash_text()));
}

TEST(Transaction, SignsAsEthersDoesAndEthersReadsItBack) {
  const Eip1559Fees zero_fees{0, 0};
  const Eip1559Fees arbitrum_fees{0, kGwei / 10};
  struct Row {
    const char* name;
    TransactionRequest request;
  } rows[] = {
      {"1559, Arbitrum One, nonce 0, zero fees, no data",
       {42161, 0, 21000, contract(), 0, {}, zero_fees}},
      {"1559, Arbitrum Sepolia, an approve call",
       {421614, 7, 120000, contract(), 0, approve_call(), arbitrum_fees}},
      {"1559, mainnet, largest nonce, largest fees and gas, a value",
       {1, kLargestEthersNonce, kU256Max, contract(), U256("1000000000000000000"), {0x00},
        Eip1559Fees{kU256Max - 1, kU256Max}}},
      {"1559, a chain id above 32 bits, 600 bytes of data",
       {kLargeChain, 1, 3'000'000, contract(), 1, std::vector<std::uint8_t>(600, 0xa5), Eip1559Fees{2 * kGwei, 50 * kGwei}}},
      {"1559, no recipient: a contract creation",
       {421614, 3, 500000, std::nullopt, 0, approve_call(), arbitrum_fees}},
      {"legacy, mainnet, nonce 0, zero gas price, no data",
       {1, 0, 21000, contract(), 0, {}, LegacyGasPrice{0}}},
      {"legacy, Arbitrum One, an approve call",
       {42161, 12, 90000, contract(), 0, approve_call(), LegacyGasPrice{kGwei / 100}}},
      {"legacy, Arbitrum Sepolia, largest gas price and value, 56 bytes of data",
       {421614, 255, kU256Max, contract(), kU256Max, std::vector<std::uint8_t>(56, 0x01),
        LegacyGasPrice{kU256Max}}},
      {"legacy, a chain id above 32 bits, largest nonce",
       {kLargeChain, kLargestEthersNonce, 21000, contract(), 5, {0xff}, LegacyGasPrice{kGwei}}},
      {"legacy, the largest 64-bit chain id: v needs 65 bits",
       {std::numeric_limits<std::uint64_t>::max(), 1, 21000, contract(), 0, approve_call(), LegacyGasPrice{kGwei}}},
  };
  for (const Row& row : rows) {
    for (const std::string& key : kKeys) {
      SCOPED_TRACE(std::string(row.name) + ", key " + key.substr(0, 8));
      expect_same_as_ethers(row.request, key);
    }
  }
}

// About one signature in 128 has r or s below 2^248: they are integers in the
// encoding, so the leading zero byte must go. Nonces are searched until each
// case turns up; the signatures are deterministic, so the search is too.
TEST(Transaction, DropsLeadingZeroBytesOfRAndS) {
  const std::string key = kKeys[1];
  Signer signer = signer_of(key);
  for (bool eip1559 : {true, false}) {
    TransactionRequest request{421614, 0, 100000, contract(), 0, approve_call(), Eip1559Fees{1, kGwei}};
    if (!eip1559) request.fees = LegacyGasPrice{kGwei};
    bool short_r = false, short_s = false;
    for (std::uint64_t nonce = 0; nonce < 5000 && !(short_r && short_s); ++nonce) {
      request.nonce = nonce;
      auto signature = signer.sign_digest(signing_hash(request));
      ASSERT_TRUE(signature.has_value());
      bool is_short_r = signature->r[0] == 0, is_short_s = signature->s[0] == 0;
      if ((is_short_r && !short_r) || (is_short_s && !short_s)) {
        SCOPED_TRACE((eip1559 ? "1559, nonce " : "legacy, nonce ") + std::to_string(nonce));
        expect_same_as_ethers(request, key);
        short_r |= is_short_r;
        short_s |= is_short_s;
      }
    }
    EXPECT_TRUE(short_r && short_s);
  }
}

TEST(Transaction, RefusesChainIdZero) {
  // Without a chain id a signature would be valid on every chain.
  for (const auto& fees : {std::variant<Eip1559Fees, LegacyGasPrice>(Eip1559Fees{1, 2}),
                           std::variant<Eip1559Fees, LegacyGasPrice>(LegacyGasPrice{1})}) {
    TransactionRequest request{0, 0, 21000, contract(), 0, {}, fees};
    EXPECT_EQ(sign_transaction(request, signer_of(kKeys[0])).error(), "chain id must not be 0");
  }
}

}  // namespace
}  // namespace velmora::crypto
