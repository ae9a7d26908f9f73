/*
 * Builds call data for the token and credit-account calls and reads their answers. Each call_data
 * overload starts with the four selector bytes and appends 32-byte words: an address left-padded
 * with zeros, or an amount as a big-endian word.
 */
#include "onchain/funds.hpp"

namespace velmora::onchain {
namespace {

constexpr std::size_t kWord = 32;

void append_address(std::vector<std::uint8_t>& out, const crypto::Address& address) {
  // An address is 20 bytes, so 12 zero bytes come first to fill the 32-byte word.
  out.insert(out.end(), kWord - address.size(), 0);
  out.insert(out.end(), address.begin(), address.end());
}

void append_amount(std::vector<std::uint8_t>& out, const crypto::U256& amount) {
  crypto::Hash32 word = crypto::to_word(amount);
  out.insert(out.end(), word.begin(), word.end());
}

}  // namespace

std::vector<std::uint8_t> call_data(const Selector& selector) { return {selector.begin(), selector.end()}; }

std::vector<std::uint8_t> call_data(const Selector& selector, const crypto::Address& address) {
  auto out = call_data(selector);
  append_address(out, address);
  return out;
}

std::vector<std::uint8_t> call_data(const Selector& selector, const crypto::U256& amount) {
  auto out = call_data(selector);
  append_amount(out, amount);
  return out;
}

std::vector<std::uint8_t> call_data(const Selector& selector, const crypto::Address& address,
                                    const crypto::U256& amount) {
  auto out = call_data(selector, address);
  append_amount(out, amount);
  return out;
}

std::expected<crypto::U256, GatewayError> read_balance(std::span<const std::uint8_t> answer) {
  if (answer.size() < kWord) return std::unexpected(GatewayError::internal("token balanceOf returned malformed data"));
  crypto::U256 value = 0;
  // Only the first word is read, and any bytes after it are ignored. Bytes are shifted in most
  // significant first, so a word ending in 0x01 0x00 gives 256.
  for (std::size_t i = 0; i < kWord; ++i) value = (value << 8) | answer[i];
  return value;
}

std::expected<std::optional<std::uint64_t>, GatewayError> read_withdrawable_at(std::span<const std::uint8_t> answer) {
  if (answer.size() < kWord) return std::unexpected(GatewayError::internal("withdrawableAt returned malformed data"));
  std::uint64_t value = 0;
  // Only bytes 24..31 are read, so any nonzero bytes in 0..23 are dropped rather than rejected.
  for (std::size_t i = 24; i < kWord; ++i) value = (value << 8) | answer[i];
  if (value == 0) return std::nullopt;
  return value;
}

}  // namespace velmora::onchain
