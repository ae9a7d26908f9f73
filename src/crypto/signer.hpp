#pragma once
// The wallet's secp256k1 signer: private key, public key and address, and
// recoverable signatures over 32-byte digests in Ethereum's form.
//
// Signatures use RFC 6979 deterministic nonces and are always low-S, so the
// same key and digest give the same signature as any other Ethereum library.
// The private key lives in a zeroing buffer and is never printed; error texts
// never quote key material.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "crypto/bytes.hpp"
#include "gateway/error.hpp"
#include "util/secret.hpp"

namespace velmora::crypto {

/// r and s big-endian, v = 27 + the recovery parity (27 or 28).
struct Signature {
  std::array<std::uint8_t, 32> r{};
  std::array<std::uint8_t, 32> s{};
  std::uint8_t v = 27;
  bool operator==(const Signature&) const = default;
};

/// "0x" followed by 130 lower-case hexadecimal digits: r, s, v.
std::string signature_text(const Signature& signature);

/// Reads "0x" + 130 hexadecimal digits (either case; v as 27/28 or 0/1).
std::expected<Signature, std::string> parse_signature(std::string_view text);

class Signer {
 public:
  /// Exactly 32 big-endian bytes, at least 1 and below the curve order.
  /// Errors: "private key must be 32 bytes", "private key is not a valid secp256k1 scalar".
  static std::expected<Signer, std::string> from_private_key(ByteView key);

  /// A fresh key from the operating system's secure random source; draws
  /// again until the bytes are a valid scalar. Fails only when the
  /// secp256k1 context cannot be made.
  static std::expected<Signer, std::string> generate();

  const Address& address() const { return address_; }
  /// The EIP-55 text of the address, with "0x".
  std::string address_text() const;
  /// Uncompressed: 0x04, X, Y.
  const std::array<std::uint8_t, 65>& public_key() const { return public_key_; }

  /// The key as 64 lower-case hexadecimal digits without prefix, the form
  /// the credential store keeps; a zeroing text.
  util::Secret private_key_hex() const;

  /// Recoverable signature of a 32-byte digest. Fails only if the signing
  /// library refuses (its own text).
  std::expected<Signature, std::string> sign_digest(const Hash32& digest) const;

 private:
  Signer() = default;
  SecretBytes<32> key_;
  std::array<std::uint8_t, 65> public_key_{};
  Address address_{};
};

/// The address that produced `signature` over `digest`. Errors: a v other
/// than 27/28 (or 0/1), r or s out of range, or no key recovers.
std::expected<Address, std::string> recover_address(const Hash32& digest, const Signature& signature);

/// The signer of key text as the credential store holds it, already trimmed
/// by the caller: an optional "0x"/"0X", then an even number of hexadecimal
/// digits of either case giving 32 bytes, or 24 to 31 bytes read as the same
/// number with leading zero bytes. Errors (invalid_request): "stored key is
/// not hex", "stored key is not a valid private key".
std::expected<Signer, GatewayError> signer_from_stored_key(std::string_view text);

}  // namespace velmora::crypto
