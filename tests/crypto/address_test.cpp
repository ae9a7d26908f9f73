// EIP-55 addresses and the reading of address text.

#include <gtest/gtest.h>

#include <string>

#include "crypto/address.hpp"
#include "crypto/hex.hpp"

namespace velmora::crypto {
namespace {

// Decodes the hex digits after the optional prefix into an Address. A bad vector is flagged by
// EXPECT_TRUE, but the test still goes on with the partly filled value.
Address address_from(std::string_view digits) {
  Address out{};
  EXPECT_TRUE(from_hex_into(strip_0x(digits), out));
  return out;
}

// The vectors are all upper case, all lower case and mixed case; `checksum_address` must give back
// each one exactly, case included.
TEST(ChecksumAddress, MatchesTheVectorsOfEip55) {
  const char* rows[] = {
      "0x52908400098527886E0F7030069857D2E4169EE7", "0x8617E340B3D01FA5F11F306F4090FD50E238070D",
      "0xde709f2102306220921060314715629080e2fb77", "0x27b1fdb04752bbc536007a920d24acb045561c26",
      "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
      "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB", "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb",
  };
  for (const char* row : rows) {
    SCOPED_TRACE(row);
    EXPECT_EQ(checksum_address(address_from(row)), row);
  }
}

TEST(LowerAddress, IsPrefixedLowerCase) {
  EXPECT_EQ(lower_address(address_from("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed")),
            "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed");
}

// Only exactly 40 digits are taken, after an optional "0x" or "0X" and with no trimming. Error
// positions are zero-based from after the prefix: in "0x0x…" the 'x' is character 1, and a 'g' in
// the last place is character 39.
TEST(ParseAddress, TakesFortyDigitsOfEitherCaseAfterAnOptionalPrefix) {
  const std::string lower = "5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
  struct Row {
    std::string text;
    std::string expected;  // lower-case address, or the error
    bool ok;
  } rows[] = {
      {"0x" + lower, "0x" + lower, true},
      {lower, "0x" + lower, true},
      {"0X5AAEB6053F3E94C9B9A09F33669435E7EF1BEAED", "0x" + lower, true},
      {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0x" + lower, true},
      // A wrong mixed-case checksum is read all the same.
      {"0x5AAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0x" + lower, true},
      {"0x" + lower.substr(1), "address must be 40 hexadecimal digits", false},  // 39 digits
      {"0x" + lower + "0", "address must be 40 hexadecimal digits", false},
      {"", "address must be 40 hexadecimal digits", false},
      {"0x", "address must be 40 hexadecimal digits", false},
      {" 0x" + lower, "address must be 40 hexadecimal digits", false},
      {"0x0x" + lower.substr(2), "address character 1 is not a hexadecimal digit", false},
      {"0x" + lower.substr(0, 39) + "g", "address character 39 is not a hexadecimal digit", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto address = parse_address(row.text);
    // ASSERT ends the test on a wrong outcome, so the value and the error are never read from the
    // wrong side of the result.
    ASSERT_EQ(address.has_value(), row.ok);
    EXPECT_EQ(row.ok ? lower_address(*address) : address.error(), row.expected);
  }
}

}  // namespace
}  // namespace velmora::crypto
