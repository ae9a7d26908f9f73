// The secp256k1 signer: keys, addresses, signatures and recovery, against
// known vectors and against ethers.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "crypto/address.hpp"
#include "crypto/hex.hpp"
#include "crypto/keccak.hpp"
#include "crypto/signer.hpp"
#include "oracle_checks.hpp"

namespace velmora::crypto {
namespace {

using velmora::testing::Oracle;
using velmora::testing::signer_of;

// secp256k1's group order n.
const std::string kOrder = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
// The largest valid private key, n − 1; the test below shows that n itself is refused.
const std::string kOrderMinusOne = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";
// The scalar 1 written as 64 hex digits, so it is 32 bytes when decoded.
const std::string kKeyOne = std::string(63, '0') + "1";

// Asks the shared oracle for a string answer. If the ask fails, this records a non-fatal failure
// carrying the oracle's error text and returns an empty string, so the caller's comparison also
// fails instead of dereferencing an empty result.
std::string oracle_answer(const nlohmann::json& request) {
  auto answer = Oracle::shared().ask(request);
  EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error());
  return answer ? answer->get<std::string>() : std::string();
}

TEST(Signer, KnownKeysHaveKnownAddresses) {
  struct Row {
    std::string key, address;
  } rows[] = {
      {kKeyOne, "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf"},
      {std::string(63, '0') + "2", "0x2B5AD5c4795c026514f8317c7a215E218DcCD6cF"},
      // keccak("cow"), the signer of the EIP-712 example.
      {"c85ef7d79691fe79573b1a7064c19c1a9819ebdbd1faaab1a8ec92344438aaf4",
       "0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826"},
  };
  // Each row checks that the address text matches the checksum form of the raw address, that the
  // public key is uncompressed, that hashing it gives the same address, and that the private key
  // reads back as the row's lower-case hex.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    Signer signer = signer_of(row.key);
    EXPECT_EQ(signer.address_text(), row.address);
    EXPECT_EQ(checksum_address(signer.address()), row.address);
    // A leading 0x04 marks an uncompressed SEC1 public key: the x and y coordinates follow in
    // full.
    EXPECT_EQ(signer.public_key()[0], 0x04);
    EXPECT_EQ(signer.address(), address_of_public_key(signer.public_key()));
    EXPECT_EQ(signer.private_key_hex().view(), row.key);
  }
}

TEST(Signer, AddressesAgreeWithTheOracle) {
  std::vector<std::string> keys{kKeyOne, kOrderMinusOne, "00000000000000000000000000000000000000000000000000000000000000ff",
                                to_hex(keccak256(std::string_view("velmora")))};
  // Four fixed keys, including the edge scalars 1 and n − 1, plus four freshly generated keys, so
  // each run also tests keys no vector covers.
  for (int i = 0; i < 4; ++i) keys.push_back(std::string(Signer::generate()->private_key_hex().view()));
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    EXPECT_EQ(signer_of(key).address_text(), oracle_answer({{"op", "address"}, {"key", key}}));
  }
}

TEST(Signer, FromPrivateKeyTakesExactly32BytesOfAValidScalar) {
  // from_hex is dereferenced unchecked, which holds only because every input here is even-length
  // hex.
  auto bytes = [](const std::string& hex) { return *from_hex(hex); };
  EXPECT_TRUE(Signer::from_private_key(bytes(kKeyOne)).has_value());
  EXPECT_TRUE(Signer::from_private_key(bytes(kOrderMinusOne)).has_value());
  EXPECT_EQ(Signer::from_private_key(bytes(kOrder)).error(), "private key is not a valid secp256k1 scalar");
  EXPECT_EQ(Signer::from_private_key(bytes(std::string(64, '0'))).error(),
            "private key is not a valid secp256k1 scalar");
  EXPECT_EQ(Signer::from_private_key(bytes(std::string(64, 'f'))).error(),
            "private key is not a valid secp256k1 scalar");
  // 62 digits are 31 bytes and 66 are 33. Length is refused with its own message, separate from
  // the scalar range check.
  EXPECT_EQ(Signer::from_private_key(bytes(std::string(62, '1'))).error(), "private key must be 32 bytes");
  EXPECT_EQ(Signer::from_private_key(bytes(std::string(66, '1'))).error(), "private key must be 32 bytes");
}

TEST(SignerFromStoredKey, ReadsKeyTextAsTheCredentialStoreHoldsIt) {
  const std::string key = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
  const std::string address = signer_of(key).address_text();
  std::string upper = key;
  // The cast through unsigned char keeps std::toupper defined for any char value.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string not_hex = "stored key is not hex";
  const std::string invalid = "stored key is not a valid private key";
  struct Row {
    std::string text;
    std::string expected;  // the address, or the error
    bool ok;
  } rows[] = {
      {key, address, true},
      {"0x" + key, address, true},
      {"0X" + upper, address, true},
      {upper, address, true},
      {kOrderMinusOne, signer_of(kOrderMinusOne).address_text(), true},
      // 30 and 24 bytes: the same numbers with leading zero bytes.
      {std::string(60, '0').replace(59, 1, "1"), "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf", true},
      {"0x" + std::string(47, '0') + "1", "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf", true},
      {key.substr(16), signer_of(std::string(16, '0') + key.substr(16)).address_text(), true},
      {key.substr(1), not_hex, false},  // 63 digits
      {key + "0", not_hex, false},      // 65 digits
      {key.substr(0, 63) + "g", not_hex, false},
      {key.substr(0, 32) + " " + key.substr(33), not_hex, false},
      {" " + key.substr(1), not_hex, false},  // callers trim; a space is not a digit
      {"0x0x" + key.substr(2), not_hex, false},
      {"0x" + key.substr(0, 61), not_hex, false},
      {std::string(64, '0'), invalid, false},
      {kOrder, invalid, false},
      {std::string(64, 'f'), invalid, false},
      {key.substr(18), invalid, false},  // 23 bytes
      {"00" + key, invalid, false},      // 33 bytes, even with a zero on top
      {"", invalid, false},
      {"0x", invalid, false},
      {std::string(48, '0'), invalid, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto signer = signer_from_stored_key(row.text);
    // ASSERT rather than EXPECT, so the wrong branch of the result is never read through error()
    // or ->.
    ASSERT_EQ(signer.has_value(), row.ok);
    if (row.ok) {
      EXPECT_EQ(signer->address_text(), row.expected);
    } else {
      // Every refusal, whether for bad hex or a bad scalar, is an InvalidRequest. Only the message
      // tells the two apart.
      EXPECT_EQ(signer.error().kind(), GatewayErrorKind::InvalidRequest);
      EXPECT_EQ(signer.error().message(), row.expected);
    }
  }
}

TEST(Signer, GeneratesDistinctValidKeys) {
  std::set<std::string> addresses;
  for (int i = 0; i < 8; ++i) {
    auto signer = Signer::generate();
    ASSERT_TRUE(signer.has_value());
    // Reading the generated key back as stored text must give the same address. The set holding 8
    // entries then shows no two keys collided.
    auto again = signer_from_stored_key(signer->private_key_hex().view());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->address(), signer->address());
    addresses.insert(signer->address_text());
  }
  EXPECT_EQ(addresses.size(), 8u);
}

TEST(Signer, SignsDeterministicallyWithLowSAndRecovers) {
  // n / 2: a low-S signature has s at most this.
  const std::string half_order = "7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0";
  Signer signer = signer_of(kKeyOne);
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    Hash32 digest = keccak256(std::string_view("digest " + std::to_string(i)));
    auto signature = signer.sign_digest(digest);
    ASSERT_TRUE(signature.has_value());
    EXPECT_EQ(*signer.sign_digest(digest), *signature);  // RFC 6979: same key and digest, same signature
    EXPECT_TRUE(signature->v == 27 || signature->v == 28);
    // Both values are 64 hex digits, so comparing them as strings follows their numeric order.
    EXPECT_LE(to_hex(signature->s), half_order);
    auto recovered = recover_address(digest, *signature);
    ASSERT_TRUE(recovered.has_value());
    EXPECT_EQ(*recovered, signer.address());
    // The oracle recovers from signature_text, so this also checks the text form against an
    // independent implementation.
    EXPECT_EQ(oracle_answer({{"op", "recover"}, {"digest", to_hex_0x(digest)}, {"signature", signature_text(*signature)}}),
              signer.address_text());
  }
}

TEST(Signer, AFlippedDigestBitOrAWrongParityRecoversAnotherAddress) {
  Signer signer = signer_of(kKeyOne);
  Hash32 digest = keccak256(std::string_view("flip"));
  Signature signature = *signer.sign_digest(digest);
  for (std::size_t bit : {0u, 7u, 128u, 255u}) {
    SCOPED_TRACE(bit);
    Hash32 flipped = digest;
    // bit / 8 picks the byte and bit % 8 the bit within it. For example, bit 255 flips 0x80 in
    // byte 31, and bit 0 flips 0x01 in byte 0.
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    auto recovered = recover_address(flipped, signature);
    ASSERT_TRUE(recovered.has_value());
    EXPECT_NE(*recovered, signer.address());
  }
  Signature other = signature;
  // Swapping 27 and 28 selects the other candidate point for the same r.
  other.v = signature.v == 27 ? 28 : 27;
  // Both parities name a point on the curve: the other one is someone else's key.
  auto recovered = recover_address(digest, other);
  ASSERT_TRUE(recovered.has_value());
  EXPECT_NE(*recovered, signer.address());
  other.v = 29;
  // Only 27 and 28 are accepted by recover_address. Any other v fails before recovery is
  // attempted.
  EXPECT_EQ(recover_address(digest, other).error(), "signature v must be 27 or 28");
  Signature zero;
  // A default-constructed signature must not recover to any address.
  EXPECT_FALSE(recover_address(digest, zero).has_value());
}

TEST(SignatureText, IsPrefixedLowerCaseRsV) {
  Signature signature;
  signature.r.fill(0xAB);
  signature.s.fill(0x01);
  signature.v = 28;
  std::string text = signature_text(signature);
  std::string r, s;
  // r is 0xAB in all 32 bytes and s is 0x01, so the expected text is "0x" followed by 64 digits of
  // r, 64 of s, and "1c" for v = 28. That makes 132 characters.
  for (int i = 0; i < 32; ++i) r += "ab", s += "01";
  EXPECT_EQ(text, "0x" + r + s + "1c");
  EXPECT_EQ(text.size(), 132u);
  EXPECT_EQ(*parse_signature(text), signature);
  std::string upper = text;
  // Starting at index 2 leaves the "0x" prefix as it is, so only the digits change case.
  for (std::size_t i = 2; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  EXPECT_EQ(*parse_signature(upper), signature);
  EXPECT_EQ(parse_signature(text.substr(2)).error(), "signature must start with 0x");
  // 130 characters are only 128 digits after the prefix, which is one byte short.
  EXPECT_EQ(parse_signature(text.substr(0, 130)).error(), "signature must be 130 hexadecimal digits after 0x");
  // A final byte of 01 is read as a parity bit and maps to v = 28. A final byte of 1d, or 29, is
  // refused.
  EXPECT_EQ(parse_signature(text.substr(0, 130) + "01")->v, 28);  // v as a parity bit
  EXPECT_EQ(parse_signature(text.substr(0, 130) + "1d").error(), "signature v must be 27 or 28");
}

TEST(Signer, ErrorsNeverQuoteTheKeyText) {
  // 63 digits, an odd count. The texts built from it are non-hex or odd-length, and the all-zero
  // one is a valid hex length but not a valid scalar.
  const std::string key = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f36231";
  for (const std::string& text : {key, key + "z", "0x" + key + "00", std::string(64, '0')}) {
    auto signer = signer_from_stored_key(text);
    ASSERT_FALSE(signer.has_value());
    // Neither the user-facing message nor the debug text may contain the leading digits of the key
    // text.
    EXPECT_EQ(signer.error().message().find("4c0883"), std::string::npos);
    EXPECT_EQ(signer.error().debug().find("4c0883"), std::string::npos);
  }
}

}  // namespace
}  // namespace velmora::crypto
