#pragma once
// Ethereum addresses: the EIP-55 checksummed text and the reading of address
// text. Readers take either case and do not check a mixed-case checksum:
// addresses arrive from the gateway in whatever case it chose.

#include <expected>
#include <string>
#include <string_view>

#include "crypto/bytes.hpp"

namespace velmora::crypto {

/// "0x" and the 40 digits with the EIP-55 mixed-case checksum.
std::string checksum_address(const Address& address);

/// "0x" and the 40 digits in lower case.
std::string lower_address(const Address& address);

/// Exactly 40 hexadecimal digits of either case after an optional "0x" or
/// "0X", nothing else (no white space). Errors: "address must be 40
/// hexadecimal digits", "address character N is not a hexadecimal digit".
std::expected<Address, std::string> parse_address(std::string_view text);

/// The address of an uncompressed public key (65 bytes starting with 0x04):
/// the last 20 bytes of keccak-256 of the 64 bytes after the prefix.
Address address_of_public_key(ByteView uncompressed);

}  // namespace velmora::crypto
