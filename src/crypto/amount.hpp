#pragma once
// Token amounts: 256-bit unsigned integers of wei (the token has 18
// decimals), read from decimal text from the interface and the node settings.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/multiprecision/cpp_int.hpp>

#include "crypto/bytes.hpp"
#include "gateway/error.hpp"

namespace velmora::crypto {

/// 0 to 2^256 - 1. Arithmetic wraps: callers check ranges before they add or
/// multiply.
using U256 = boost::multiprecision::uint256_t;

/// A whole number of wei, the text taken as it is (no trimming): only ASCII
/// digits, leading zeros allowed. Errors (invalid_request): "{name} must be a
/// decimal string", "{name} exceeds uint256 range".
std::expected<U256, GatewayError> parse_wei_decimal(std::string_view text, std::string_view name);

/// A whole number of tokens, trimmed of Unicode White_Space, as wei (× 10^18).
/// Errors: "stake must be a whole VELM decimal string", "stake exceeds uint256".
std::expected<U256, std::string> parse_stake_wei(std::string_view text);

/// Whether the node launch may go on: the node's wallet address (not
/// trimmed: 40 hexadecimal digits after an optional "0x"/"0X") and then its
/// stake. The first fault's message, or none.
std::optional<std::string> parse_node_stake(std::string_view address, std::string_view stake);

/// Decimal text without leading zeros ("0" for zero).
std::string to_decimal(const U256& value);

/// The 32-byte big-endian word of an ABI or EIP-712 encoding.
Hash32 to_word(const U256& value);

}  // namespace velmora::crypto
