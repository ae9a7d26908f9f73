/*
 * Converts between bytes and hexadecimal text. Encoding looks up each half-byte in a lower-case
 * digit table. Both decoders read digits through `nibble`: `from_hex` returns a new vector, while
 * `from_hex_into` fills a span the caller has sized and zeroes it on any fault.
 */
#include "crypto/hex.hpp"

#include <cstring>

namespace velmora::crypto {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Gives 0–15 for a digit of either case, or -1; both decoders reject a character on the -1.
int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Zeroes `out`; an empty span may have no storage, which explicit_bzero must not be handed.
void wipe(std::span<std::uint8_t> out) {
  if (!out.empty()) explicit_bzero(out.data(), out.size());
}

}  // namespace

std::string to_hex(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::string to_hex_0x(ByteView bytes) { return "0x" + to_hex(bytes); }

std::string_view strip_0x(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  return text;
}

std::expected<std::vector<std::uint8_t>, std::string> from_hex(std::string_view digits) {
  // Characters are checked before the length, so "a9z" reports character 2 rather than the odd
  // count.
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (nibble(digits[i]) < 0) return std::unexpected("character " + std::to_string(i) + " is not a hexadecimal digit");
  }
  if (digits.size() % 2 != 0) return std::unexpected(std::string("odd number of hexadecimal digits"));
  std::vector<std::uint8_t> out(digits.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // `nibble` cannot return -1 here, because the loop above has already checked every character.
    out[i] = static_cast<std::uint8_t>(nibble(digits[2 * i]) << 4 | nibble(digits[2 * i + 1]));
  }
  return out;
}

bool from_hex_into(std::string_view digits, std::span<std::uint8_t> out) {
  // The required length is exactly two digits per byte; no prefix is accepted.
  if (digits.size() != out.size() * 2) {
    wipe(out);
    return false;
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = nibble(digits[2 * i]), lo = nibble(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      // Bytes already decoded before the bad pair are zeroed as well, so `out` is never left half
      // filled.
      wipe(out);
      return false;
    }
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

}  // namespace velmora::crypto
