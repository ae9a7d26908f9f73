/*
 * Hashes EIP-191 personal messages and signs them with a Signer. The prefix, the decimal byte
 * length and the message bytes go into a single keccak-256 in that order, and the signer's digest
 * signature is turned into text.
 */
#include "crypto/eip191.hpp"

#include <cryptopp/keccak.h>

namespace velmora::crypto {

Hash32 personal_message_hash(ByteView message) {
  static constexpr std::string_view kPrefix = "\x19" "Ethereum Signed Message:\n";
  // The length counts bytes, not characters: a 5-byte message adds "5" and an empty message adds
  // "0".
  const std::string length = std::to_string(message.size());
  CryptoPP::Keccak_256 hash;
  hash.Update(reinterpret_cast<const CryptoPP::byte*>(kPrefix.data()), kPrefix.size());
  hash.Update(reinterpret_cast<const CryptoPP::byte*>(length.data()), length.size());
  hash.Update(message.data(), message.size());
  Hash32 out;
  hash.Final(out.data());
  return out;
}

// The text is read as its raw bytes through a view, so a multi-byte UTF-8 character counts as
// several bytes in the length.
Hash32 personal_message_hash(std::string_view message) {
  return personal_message_hash(ByteView(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
}

std::expected<std::string, std::string> sign_personal_message(const Signer& signer, std::string_view message) {
  auto signature = signer.sign_digest(personal_message_hash(message));
  if (!signature) return std::unexpected(signature.error());
  return signature_text(*signature);
}

}  // namespace velmora::crypto
