#include "crypto/amount.hpp"

#include <algorithm>
#include <limits>

#include "crypto/hex.hpp"
#include "util/text.hpp"

namespace velmora::crypto {
namespace {

// 2^256 - 1: 78 digits.
constexpr std::string_view kMaxDecimal =
    "115792089237316195423570985008687907853269984665640564039457584007913129639935";

enum class DecimalFault { NotDecimal, TooLarge };

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Leading zeros are dropped before the length is compared, so no number of
// them makes a small value overflow.
std::expected<U256, DecimalFault> read_decimal(std::string_view text) {
  if (!all_digits(text)) return std::unexpected(DecimalFault::NotDecimal);
  std::size_t first = text.find_first_not_of('0');
  if (first == std::string_view::npos) return U256(0);
  std::string_view digits = text.substr(first);
  if (digits.size() > kMaxDecimal.size() || (digits.size() == kMaxDecimal.size() && digits > kMaxDecimal)) {
    return std::unexpected(DecimalFault::TooLarge);
  }
  U256 value = 0;
  for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
  return value;
}

const U256& wei_per_token() {
  static const U256 value = boost::multiprecision::pow(U256(10), 18);
  return value;
}

// The largest whole-token stake whose wei value fits: 60 digits.
const U256& max_stake() {
  static const U256 value = std::numeric_limits<U256>::max() / wei_per_token();
  return value;
}

// A character as a reader would want to see it in a message: printable ones
// as they are, control characters and bytes that are not UTF-8 escaped.
std::string shown_character(std::string_view rest) {
  std::size_t length = 0;
  auto c = util::decode_utf8(rest, length);
  if (!c) {
    static constexpr char kDigits[] = "0123456789abcdef";
    auto b = static_cast<unsigned char>(rest[0]);
    return std::string("'\\x") + kDigits[b >> 4] + kDigits[b & 0x0F] + "'";
  }
  std::string out = "'";
  if (*c == '\'' || *c == '\\') {
    out += '\\';
    out += static_cast<char>(*c);
  } else if (*c < 0x20 || *c == 0x7F || (*c >= 0x80 && *c < 0xA0)) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += "\\u{";
    if (*c >= 0x10) out += kDigits[(*c >> 4) & 0x0F];
    out += kDigits[*c & 0x0F];
    out += "}";
  } else {
    out.append(rest.substr(0, length));
  }
  return out + "'";
}

}  // namespace

std::expected<U256, GatewayError> parse_wei_decimal(std::string_view text, std::string_view name) {
  auto value = read_decimal(text);
  if (value) return *value;
  if (value.error() == DecimalFault::NotDecimal) {
    return std::unexpected(GatewayError::invalid_request(std::string(name) + " must be a decimal string"));
  }
  return std::unexpected(GatewayError::invalid_request(std::string(name) + " exceeds uint256 range"));
}

std::expected<U256, std::string> parse_stake_wei(std::string_view text) {
  auto tokens = read_decimal(util::trim(text));
  if (!tokens && tokens.error() == DecimalFault::NotDecimal) {
    return std::unexpected(std::string("stake must be a whole VELM decimal string"));
  }
  if (!tokens || *tokens > max_stake()) return std::unexpected(std::string("stake exceeds uint256"));
  return *tokens * wei_per_token();
}

std::optional<std::string> parse_node_stake(std::string_view address, std::string_view stake) {
  // The tests run in this order, on bytes: the whole length, the length after
  // the prefix, then each digit.
  const std::string prefix = "node wallet address invalid: ";
  if (address.size() % 2 != 0) return prefix + "odd number of digits";
  std::string_view digits = strip_0x(address);
  if (digits.size() != 40) return prefix + "invalid string length";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (!is_hex_digit(digits[i])) {
      return prefix + "invalid character " + shown_character(digits.substr(i)) + " at position " + std::to_string(i);
    }
  }
  auto wei = parse_stake_wei(stake);
  if (!wei) return wei.error();
  return std::nullopt;
}

std::string to_decimal(const U256& value) { return value.str(); }

Hash32 to_word(const U256& value) {
  Hash32 out{};
  U256 rest = value;
  for (std::size_t i = 0; i < 32; ++i) {
    out[31 - i] = static_cast<std::uint8_t>(rest & 0xFF);
    rest >>= 8;
  }
  return out;
}

}  // namespace velmora::crypto
