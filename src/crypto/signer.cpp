#include "crypto/signer.hpp"

#include <algorithm>

#include <secp256k1.h>
#include <secp256k1_recovery.h>
#include <sodium.h>

#include "crypto/address.hpp"
#include "crypto/hex.hpp"

namespace velmora::crypto {
namespace {

// The one secp256k1 context of the process. Signing and recovery only read
// it, so all threads share it; it is randomised once, at creation, as a
// blinding against side channels (the only call that writes to it). A
// context that cannot be made leaves a null pointer and every call fails
// with a text instead of throwing.
class Context {
 public:
  Context() {
    if (sodium_init() < 0) return;
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    if (ctx == nullptr) return;
    SecretBytes<32> seed;
    randombytes_buf(seed.data(), seed.size());
    if (!secp256k1_context_randomize(ctx, seed.data())) {
      secp256k1_context_destroy(ctx);
      return;
    }
    ctx_ = ctx;
  }
  ~Context() {
    if (ctx_ != nullptr) secp256k1_context_destroy(ctx_);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  const secp256k1_context* get() const { return ctx_; }

 private:
  secp256k1_context* ctx_ = nullptr;
};

const secp256k1_context* context() {
  static const Context instance;
  return instance.get();
}

std::unexpected<std::string> no_context() {
  return std::unexpected(std::string("secp256k1 context could not be created"));
}

}  // namespace

std::string signature_text(const Signature& signature) {
  std::array<std::uint8_t, 65> bytes;
  std::copy(signature.r.begin(), signature.r.end(), bytes.begin());
  std::copy(signature.s.begin(), signature.s.end(), bytes.begin() + 32);
  bytes[64] = signature.v;
  return to_hex_0x(bytes);
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  if (!text.starts_with("0x") && !text.starts_with("0X")) {
    return std::unexpected(std::string("signature must start with 0x"));
  }
  std::array<std::uint8_t, 65> bytes;
  if (!from_hex_into(text.substr(2), bytes)) {
    return std::unexpected(std::string("signature must be 130 hexadecimal digits after 0x"));
  }
  Signature out;
  std::copy(bytes.begin(), bytes.begin() + 32, out.r.begin());
  std::copy(bytes.begin() + 32, bytes.begin() + 64, out.s.begin());
  out.v = bytes[64] < 2 ? static_cast<std::uint8_t>(bytes[64] + 27) : bytes[64];
  if (out.v != 27 && out.v != 28) return std::unexpected(std::string("signature v must be 27 or 28"));
  return out;
}

std::expected<Signer, std::string> Signer::from_private_key(ByteView key) {
  if (key.size() != 32) return std::unexpected(std::string("private key must be 32 bytes"));
  const secp256k1_context* ctx = context();
  if (ctx == nullptr) return no_context();
  Signer signer;
  std::copy(key.begin(), key.end(), signer.key_.data());
  if (!secp256k1_ec_seckey_verify(ctx, signer.key_.data())) {
    return std::unexpected(std::string("private key is not a valid secp256k1 scalar"));
  }
  secp256k1_pubkey pubkey;
  if (!secp256k1_ec_pubkey_create(ctx, &pubkey, signer.key_.data())) {
    return std::unexpected(std::string("private key is not a valid secp256k1 scalar"));
  }
  std::size_t length = signer.public_key_.size();
  secp256k1_ec_pubkey_serialize(ctx, signer.public_key_.data(), &length, &pubkey, SECP256K1_EC_UNCOMPRESSED);
  signer.address_ = address_of_public_key(signer.public_key_);
  return signer;
}

std::expected<Signer, std::string> Signer::generate() {
  const secp256k1_context* ctx = context();  // also initialises libsodium
  if (ctx == nullptr) return no_context();
  SecretBytes<32> key;
  // A uniform 32-byte draw is below the curve order with probability
  // 1 - 2^-128, so the loop practically never repeats.
  do {
    randombytes_buf(key.data(), key.size());
  } while (!secp256k1_ec_seckey_verify(ctx, key.data()));
  return from_private_key(key.view());
}

std::string Signer::address_text() const { return checksum_address(address_); }

util::Secret Signer::private_key_hex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Built in place so that no unwiped temporary holds the digits.
  util::Secret out(std::string(64, '0'));
  char* p = const_cast<char*>(out.c_str());
  for (std::size_t i = 0; i < 32; ++i) {
    p[2 * i] = kDigits[key_.data()[i] >> 4];
    p[2 * i + 1] = kDigits[key_.data()[i] & 0x0F];
  }
  return out;
}

std::expected<Signature, std::string> Signer::sign_digest(const Hash32& digest) const {
  const secp256k1_context* ctx = context();
  if (ctx == nullptr) return no_context();
  secp256k1_ecdsa_recoverable_signature sig;
  // A null nonce function selects RFC 6979; libsecp256k1 always yields low-S.
  if (!secp256k1_ecdsa_sign_recoverable(ctx, &sig, digest.data(), key_.data(), nullptr, nullptr)) {
    return std::unexpected(std::string("secp256k1 signing failed"));
  }
  std::array<std::uint8_t, 64> compact;
  int recid = 0;
  secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, compact.data(), &recid, &sig);
  // Ids 2 and 3 (r above the order minus n) cannot be written as v = 27/28;
  // they occur with probability about 2^-127.
  if (recid < 0 || recid > 1) return std::unexpected(std::string("secp256k1 signature has no Ethereum form"));
  Signature out;
  std::copy(compact.begin(), compact.begin() + 32, out.r.begin());
  std::copy(compact.begin() + 32, compact.end(), out.s.begin());
  out.v = static_cast<std::uint8_t>(27 + recid);
  return out;
}

std::expected<Address, std::string> recover_address(const Hash32& digest, const Signature& signature) {
  if (signature.v != 27 && signature.v != 28) return std::unexpected(std::string("signature v must be 27 or 28"));
  const secp256k1_context* ctx = context();
  if (ctx == nullptr) return no_context();
  std::array<std::uint8_t, 64> compact;
  std::copy(signature.r.begin(), signature.r.end(), compact.begin());
  std::copy(signature.s.begin(), signature.s.end(), compact.begin() + 32);
  secp256k1_ecdsa_recoverable_signature sig;
  if (!secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &sig, compact.data(), signature.v - 27)) {
    return std::unexpected(std::string("signature r or s is out of range"));
  }
  secp256k1_pubkey pubkey;
  if (!secp256k1_ecdsa_recover(ctx, &pubkey, &sig, digest.data())) {
    return std::unexpected(std::string("no public key recovers from this signature"));
  }
  std::array<std::uint8_t, 65> uncompressed;
  std::size_t length = uncompressed.size();
  secp256k1_ec_pubkey_serialize(ctx, uncompressed.data(), &length, &pubkey, SECP256K1_EC_UNCOMPRESSED);
  return address_of_public_key(uncompressed);
}

std::expected<Signer, GatewayError> signer_from_stored_key(std::string_view text) {
  std::string_view digits = strip_0x(text);
  if (digits.size() % 2 != 0 || !std::all_of(digits.begin(), digits.end(), is_hex_digit)) {
    return std::unexpected(GatewayError::invalid_request("stored key is not hex"));
  }
  const auto invalid = [] { return std::unexpected(GatewayError::invalid_request("stored key is not a valid private key")); };
  std::size_t length = digits.size() / 2;
  // A shorter key is the same number with its leading zero bytes dropped.
  if (length < 24 || length > 32) return invalid();
  SecretBytes<32> key;
  if (!from_hex_into(digits, std::span(key.data() + (32 - length), length))) return invalid();
  auto signer = Signer::from_private_key(key.view());
  if (!signer) return invalid();
  return std::move(*signer);
}

}  // namespace velmora::crypto
