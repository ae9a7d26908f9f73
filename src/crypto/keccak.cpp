/*
 * Computes Keccak-256 with Crypto++'s Keccak_256, for byte spans and for text whose characters are
 * read as bytes.
 */
#include "crypto/keccak.hpp"

#include <cryptopp/keccak.h>

namespace velmora::crypto {

Hash32 keccak256(ByteView bytes) {
  CryptoPP::Keccak_256 hash;
  hash.Update(bytes.data(), bytes.size());
  Hash32 out;
  hash.Final(out.data());
  return out;
}

Hash32 keccak256(std::string_view bytes) {
  return keccak256(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace velmora::crypto
