/*
 * Converts 20-byte addresses to and from their text forms and derives an address from an
 * uncompressed public key. The checksum form hashes the lower-case digits and upper-cases each
 * letter whose hash nibble is high, while parsing checks the length and then each character before
 * it decodes.
 */
#include "crypto/address.hpp"

#include <algorithm>

#include "crypto/hex.hpp"
#include "crypto/keccak.hpp"

namespace velmora::crypto {

std::string checksum_address(const Address& address) {
  std::string digits = to_hex(address);
  // EIP-55: a letter is upper case when the matching nibble of the keccak of
  // the lower-case digits (as ASCII text) is 8 or more.
  Hash32 hash = keccak256(std::string_view(digits));
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Digit i is matched with byte i/2 of the hash: the high nibble for even i, the low nibble for
    // odd i. So digit 3 uses the low nibble of hash[1]. Digits 0 to 9 never change.
    std::uint8_t nib = (i % 2 == 0) ? hash[i / 2] >> 4 : hash[i / 2] & 0x0F;
    if (digits[i] >= 'a' && digits[i] <= 'f' && nib >= 8) digits[i] = static_cast<char>(digits[i] - 'a' + 'A');
  }
  return "0x" + digits;
}

std::string lower_address(const Address& address) { return to_hex_0x(address); }

std::expected<Address, std::string> parse_address(std::string_view text) {
  std::string_view digits = strip_0x(text);
  // The length is checked after the prefix is removed, so "0x" plus 40 digits passes and 42 bare
  // digits fail.
  if (digits.size() != 40) return std::unexpected(std::string("address must be 40 hexadecimal digits"));
  auto bad = std::find_if(digits.begin(), digits.end(), [](char c) { return !is_hex_digit(c); });
  if (bad != digits.end()) {
    // The position is counted from the first digit after any "0x", not from the start of the text.
    return std::unexpected("address character " + std::to_string(bad - digits.begin()) +
                           " is not a hexadecimal digit");
  }
  Address out;
  from_hex_into(digits, out);
  return out;
}

Address address_of_public_key(ByteView uncompressed) {
  // subspan(1) drops the first byte, the 0x04 prefix, so only the 64 coordinate bytes are hashed.
  Hash32 hash = keccak256(uncompressed.subspan(1));
  Address out;
  // Bytes 12 to 31 of the 32-byte hash are its last 20 bytes.
  std::copy(hash.begin() + 12, hash.end(), out.begin());
  return out;
}

}  // namespace velmora::crypto
