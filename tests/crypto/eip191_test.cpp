// EIP-191 personal messages, against ethers.

#include <gtest/gtest.h>

#include <string>

#include "crypto/eip191.hpp"
#include "crypto/hex.hpp"
#include "crypto/keccak.hpp"
#include "oracle_checks.hpp"

namespace velmora::crypto {
namespace {

using velmora::testing::ask;
using velmora::testing::kKeys;

// Texts a signer meets: empty, short, multi-byte UTF-8 (length counts bytes,
// not characters), line breaks, a sign-in message, and one longer than 1000
// bytes (a four-digit length).
const std::string kMessages[] = {
    "",
    "hello",
    "h\xc3\xa9llo w\xc3\xb6rld \xe2\x82\xac \xf0\x9f\x94\x91 \xe4\xbd\xa0\xe5\xa5\xbd",
    "line one\nline two\r\n\ttabbed",
    "app.velmora.ai wants you to sign in with your Ethereum account:\n"
    "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf\n\nSign in to Velmora Desktop.\n\n"
    "URI: https://app.velmora.ai\nVersion: 1\nChain ID: 421614\nNonce: abc 123\nIssued At: 2026-01-02T03:04:05Z",
    std::string(1500, 'x'),
};

TEST(PersonalMessage, HashIsThePrefixedKeccak) {
  // Built by hand: prefix, decimal byte length, bytes.
  EXPECT_EQ(personal_message_hash(std::string_view("hello")),
            keccak256(std::string_view("\x19" "Ethereum Signed Message:\n5hello")));
  EXPECT_EQ(personal_message_hash(std::string_view("")),
            keccak256(std::string_view("\x19" "Ethereum Signed Message:\n0")));
  // A known value: ethers.hashMessage("hello").
  EXPECT_EQ(to_hex(personal_message_hash(std::string_view("hello"))),
            "50b2c43fd39106bafbba0da34fc430e1f91e3c96ea2acee2bc34119f92b37750");
}

TEST(PersonalMessage, HashesAgreeWithTheOracle) {
  for (const std::string& message : kMessages) {
    SCOPED_TRACE(message.substr(0, 40));
    EXPECT_EQ(to_hex_0x(personal_message_hash(std::string_view(message))),
              ask({{"op", "hashMessage"}, {"message", message}}));
  }
  // Bytes that are not UTF-8 are signed as they are.
  const std::string binary("\x00\xff\x80\x19", 4);
  EXPECT_EQ(to_hex_0x(personal_message_hash(std::string_view(binary))),
            ask({{"op", "hashMessage"}, {"messageHex", "0x0" "0ff8019"}}));
}

TEST(PersonalMessage, SignaturesAgreeWithTheOracleByteForByte) {
  for (const std::string& key : kKeys) {
    auto signer = signer_from_stored_key(key);
    ASSERT_TRUE(signer.has_value());
    for (const std::string& message : kMessages) {
      SCOPED_TRACE(key.substr(0, 8) + " / " + message.substr(0, 40));
      auto signature = sign_personal_message(*signer, message);
      ASSERT_TRUE(signature.has_value());
      EXPECT_EQ(signature->size(), 132u);
      EXPECT_TRUE(signature->ends_with("1b") || signature->ends_with("1c"));
      EXPECT_EQ(*signature, ask({{"op", "signMessage"}, {"key", key}, {"message", message}}));
    }
  }
}

TEST(PersonalMessage, SignatureRecoversTheSigner) {
  auto signer = signer_from_stored_key(kKeys[1]);
  ASSERT_TRUE(signer.has_value());
  const std::string message = kMessages[4];
  auto text = sign_personal_message(*signer, message);
  ASSERT_TRUE(text.has_value());
  auto signature = parse_signature(*text);
  ASSERT_TRUE(signature.has_value());
  EXPECT_EQ(recover_address(personal_message_hash(std::string_view(message)), *signature), signer->address());
  // The same signature over another message names someone else.
  auto other = recover_address(personal_message_hash(std::string_view(message + " ")), *signature);
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(*other, signer->address());
}

}  // namespace
}  // namespace velmora::crypto
