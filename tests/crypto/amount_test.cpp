// Token amounts and the mainnet guard.

#include <gtest/gtest.h>

#include <string>

#include "crypto/amount.hpp"
#include "onchain/guard.hpp"

namespace velmora::crypto {
namespace {

// This is the uint256 maximum as these tests treat it: its word is 32 bytes of 0xFF in the Amount
// test, and kMaxPlusOne is one more.
const std::string kMax = "115792089237316195423570985008687907853269984665640564039457584007913129639935";
const std::string kMaxPlusOne = "115792089237316195423570985008687907853269984665640564039457584007913129639936";
// floor((2^256 - 1) / 10^18): 60 digits.
const std::string kMaxStake = "115792089237316195423570985008687907853269984665640564039457";
// One past kMaxStake; times 10^18 it leaves the uint256 range.
const std::string kMaxStakePlusOne = "115792089237316195423570985008687907853269984665640564039458";

// The rows show the rules: only ASCII digits, no sign, no separators, no trimming, and leading
// zeros do not count toward size. The last row shows that shape is checked before size, so an
// oversized number followed by "x" reports the shape error.
TEST(ParseWeiDecimal, ReadsDigitsOnlyWithinUint256) {
  struct Row {
    std::string text;
    std::string expected;  // decimal value, or the error message
    bool ok;
  } rows[] = {
      {"0", "0", true},
      {"007", "7", true},
      {"1000", "1000", true},
      {"18446744073709551616", "18446744073709551616", true},
      {kMax, kMax, true},
      {std::string(500, '0') + kMax, kMax, true},     // 578 digits, leading zeros do not count
      {std::string(500, '0'), "0", true},
      {"9" + std::string(76, '9'), "9" + std::string(76, '9'), true},  // 77 digits
      {kMaxPlusOne, "amountWeiDecimal exceeds uint256 range", false},
      {"1" + std::string(78, '0'), "amountWeiDecimal exceeds uint256 range", false},  // 79 digits
      {std::string(79, '9'), "amountWeiDecimal exceeds uint256 range", false},
      {"", "amountWeiDecimal must be a decimal string", false},
      {"1.5", "amountWeiDecimal must be a decimal string", false},
      {"-1", "amountWeiDecimal must be a decimal string", false},
      {"+1", "amountWeiDecimal must be a decimal string", false},
      {"1e18", "amountWeiDecimal must be a decimal string", false},
      {"0x10", "amountWeiDecimal must be a decimal string", false},
      {" 1", "amountWeiDecimal must be a decimal string", false},  // never trimmed
      {"1 ", "amountWeiDecimal must be a decimal string", false},
      {"1_000", "amountWeiDecimal must be a decimal string", false},
      {"1,000", "amountWeiDecimal must be a decimal string", false},
      {"abc", "amountWeiDecimal must be a decimal string", false},
      {"\xd9\xa1", "amountWeiDecimal must be a decimal string", false},  // ARABIC-INDIC DIGIT ONE
      {kMaxPlusOne + "x", "amountWeiDecimal must be a decimal string", false},  // shape before size
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto value = parse_wei_decimal(row.text, "amountWeiDecimal");
    ASSERT_EQ(value.has_value(), row.ok);
    if (row.ok) {
      EXPECT_EQ(to_decimal(*value), row.expected);
    } else {
      // Every refusal is of kind InvalidRequest, and its message starts with the label that was
      // passed in.
      EXPECT_EQ(value.error().kind(), GatewayErrorKind::InvalidRequest);
      EXPECT_EQ(value.error().message(), row.expected);
    }
  }
}

// The second argument is only the field name in messages; the same text gives the same value under
// any label.
TEST(ParseWeiDecimal, NamesTheFieldItWasGiven) {
  EXPECT_EQ(parse_wei_decimal("abc", "maxSpendWei").error().message(), "maxSpendWei must be a decimal string");
  EXPECT_EQ(parse_wei_decimal(kMaxPlusOne, "maxSpendWei").error().message(), "maxSpendWei exceeds uint256 range");
}

// Unlike `parse_wei_decimal`, the text is trimmed and multiplied by 10^18, so "1" gives 1 followed
// by 18 zeros. The error here is plain text, compared directly with error().
TEST(ParseStakeWei, ReadsWholeTokensAsWei) {
  struct Row {
    std::string text;
    std::string expected;
    bool ok;
  } rows[] = {
      {"0", "0", true},
      {"1", "1000000000000000000", true},
      {" 1000 ", "1000000000000000000000", true},
      {"\u00a0\u20031000\u3000\t\n", "1000000000000000000000", true},  // Unicode White_Space trimmed
      {"0001", "1000000000000000000", true},
      {std::string(200, '0') + "1", "1000000000000000000", true},
      {kMaxStake, kMaxStake + "000000000000000000", true},
      {kMaxStakePlusOne, "stake exceeds uint256", false},
      {kMax, "stake exceeds uint256", false},
      {kMaxPlusOne, "stake exceeds uint256", false},
      {std::string(90, '9'), "stake exceeds uint256", false},
      {"", "stake must be a whole VELM decimal string", false},
      {"   ", "stake must be a whole VELM decimal string", false},
      {"1.5", "stake must be a whole VELM decimal string", false},
      {"1000 VELM", "stake must be a whole VELM decimal string", false},
      {"1000VELM", "stake must be a whole VELM decimal string", false},
      {"-1", "stake must be a whole VELM decimal string", false},
      {"1e3", "stake must be a whole VELM decimal string", false},
      {"1 000", "stake must be a whole VELM decimal string", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto value = parse_stake_wei(row.text);
    ASSERT_EQ(value.has_value(), row.ok);
    // On success the wei value is compared in decimal; on failure the error text itself is
    // compared.
    EXPECT_EQ(row.ok ? to_decimal(*value) : value.error(), row.expected);
  }
}

// `parse_node_stake` returns no message when both inputs are good. Address errors wrap the hex
// decoder's text, with positions counted after the prefix: in "0xabg…" the 'g' is position 2. The
// address is not trimmed: with the two padding spaces the 44 characters are a length error.
TEST(ParseNodeStake, ChecksTheAddressFirstThenTheStake) {
  const std::string good = "0x" + std::string(40, 'a');
  struct Row {
    std::string address, stake;
    std::optional<std::string> expected;
  } rows[] = {
      {good, "1000", std::nullopt},
      {std::string(40, 'B'), "1", std::nullopt},
      {"0X" + std::string(20, 'c') + std::string(20, 'D'), " 5 ", std::nullopt},
      {"0x" + std::string(39, 'a'), "1000", "node wallet address invalid: odd number of digits"},  // 41 characters
      {"0x" + std::string(38, 'a'), "1000", "node wallet address invalid: invalid string length"},
      {"0x" + std::string(42, 'a'), "1000", "node wallet address invalid: invalid string length"},
      {"", "1000", "node wallet address invalid: invalid string length"},
      {"0xabg" + std::string(37, 'a'), "1000", "node wallet address invalid: invalid character 'g' at position 2"},
      {"ab" + std::string(37, 'a') + " ", "1000",
       "node wallet address invalid: invalid character ' ' at position 39"},
      {" " + good + " ", "1000", "node wallet address invalid: invalid string length"},  // not trimmed
      {"0x" + std::string(38, 'a') + "\xc3\xa9", "1000",
       "node wallet address invalid: invalid character '\xc3\xa9' at position 38"},
      {good, "1.5", "stake must be a whole VELM decimal string"},
      {good, kMaxStakePlusOne, "stake exceeds uint256"},
      {"0x123", "bad", "node wallet address invalid: odd number of digits"},  // the address alone is reported
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address + " / " + row.stake);
    EXPECT_EQ(parse_node_stake(row.address, row.stake), row.expected);
  }
}

// `to_word` writes a 32-byte big-endian word: 0x0102 puts 1 in byte 30 and 2 in byte 31, and 1
// leaves 31 zero bytes before it.
TEST(Amount, WritesDecimalAndBigEndianWords) {
  EXPECT_EQ(to_decimal(U256(0)), "0");
  EXPECT_EQ(to_decimal(*parse_wei_decimal(kMax, "x")), kMax);
  Hash32 one = to_word(U256(1));
  EXPECT_EQ(one[31], 1);
  EXPECT_EQ(std::count(one.begin(), one.end(), 0), 31);
  Hash32 max = to_word(*parse_wei_decimal(kMax, "x"));
  EXPECT_EQ(std::count(max.begin(), max.end(), 0xFF), 32);
  Hash32 word = to_word(U256(0x0102));
  EXPECT_EQ(word[30], 1);
  EXPECT_EQ(word[31], 2);
}

// Only chain 42161 without confirmation is refused. Confirmation lets it through, and every other
// chain in the table, 0 included, passes either way.
TEST(GuardMainnet, RefusesOnlyAnUnconfirmedMainnetSpend) {
  const std::string refusal =
      "Arbitrum One spend blocked \xe2\x80\x94 real funds are at stake. Confirm in the UI (amount + chain shown) "
      "before broadcasting.";
  struct Row {
    std::uint64_t chain;
    bool confirmed;
    bool refused;
  } rows[] = {
      {42161, false, true}, {42161, true, false}, {421614, false, false}, {421614, true, false}, {1, false, false},
      {0, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.chain) + (row.confirmed ? " confirmed" : ""));
    auto error = onchain::guard_mainnet(row.chain, row.confirmed);
    ASSERT_EQ(error.has_value(), row.refused);
    if (error) {
      EXPECT_EQ(error->kind(), GatewayErrorKind::InvalidRequest);
      EXPECT_EQ(error->message(), refusal);
    }
  }
}

}  // namespace
}  // namespace velmora::crypto
