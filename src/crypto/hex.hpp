#pragma once
// Hexadecimal text of bytes. Decoding errors say what is wrong and where,
// never which character: the text may be a secret.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/bytes.hpp"

namespace velmora::crypto {

/// Lower-case hexadecimal digits, two per byte, no prefix.
std::string to_hex(ByteView bytes);

/// "0x" followed by `to_hex(bytes)`.
std::string to_hex_0x(ByteView bytes);

/// The text without one leading "0x" or "0X".
std::string_view strip_0x(std::string_view text);

/// Whether `c` is 0-9, a-f or A-F.
constexpr bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/// Decodes an even number of hexadecimal digits of either case (no prefix).
/// Errors: "odd number of hexadecimal digits", "character N is not a
/// hexadecimal digit" (N zero-based).
std::expected<std::vector<std::uint8_t>, std::string> from_hex(std::string_view digits);

/// Decodes exactly `out.size()` bytes; false (and `out` zeroed) on any fault.
/// For secrets: nothing is allocated, so no copy is left behind.
bool from_hex_into(std::string_view digits, std::span<std::uint8_t> out);

}  // namespace velmora::crypto
