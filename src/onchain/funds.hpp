#pragma once
// The calls of the token and credit-account contracts: selectors, call data
// and the readers of the two read answers.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "crypto/amount.hpp"
#include "crypto/bytes.hpp"
#include "gateway/error.hpp"

namespace velmora::onchain {

using Selector = std::array<std::uint8_t, 4>;

inline constexpr Selector kBalanceOf{0x70, 0xa0, 0x82, 0x31};           // balanceOf(address)
inline constexpr Selector kWithdrawableAt{0x5a, 0x8c, 0x06, 0xab};      // withdrawableAt(address)
inline constexpr Selector kApprove{0x09, 0x5e, 0xa7, 0xb3};             // approve(address,uint256)
inline constexpr Selector kDeposit{0xb6, 0xb5, 0x5f, 0x25};             // deposit(uint256)
inline constexpr Selector kInitiateWithdrawal{0xb5, 0x1d, 0x1d, 0x4f};  // initiateWithdrawal()
inline constexpr Selector kCompleteWithdrawal{0xe0, 0x3f, 0xf7, 0xcb};  // completeWithdrawal()

/// The selector alone, or followed by 32-byte words: an address word (12 zero
/// bytes, then the address) and/or a uint256 word (big-endian).
std::vector<std::uint8_t> call_data(const Selector& selector);
std::vector<std::uint8_t> call_data(const Selector& selector, const crypto::Address& address);
std::vector<std::uint8_t> call_data(const Selector& selector, const crypto::U256& amount);
std::vector<std::uint8_t> call_data(const Selector& selector, const crypto::Address& address, const crypto::U256& amount);

/// The first word of a `balanceOf` answer; internal_error "token balanceOf
/// returned malformed data" when it is shorter than 32 bytes.
std::expected<crypto::U256, GatewayError> read_balance(std::span<const std::uint8_t> answer);

/// Bytes 24..31 of a `withdrawableAt` answer; nullopt for zero; internal_error
/// "withdrawableAt returned malformed data" when shorter than 32 bytes.
std::expected<std::optional<std::uint64_t>, GatewayError> read_withdrawable_at(std::span<const std::uint8_t> answer);

}  // namespace velmora::onchain
