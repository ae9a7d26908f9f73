#pragma once
// Spending-cap authorisation: the wallet signs, as EIP-712 typed data, the
// most the gateway may charge to its deposited credit, with a nonce and a
// deadline, and posts the signed cap to the gateway, which opens a credit
// session.
//
// Threads: `sign_spending_cap` blocks on the credential store and the network
// and runs on a pool thread; the only lock on its road is the session
// refresh lock, taken inside `ensure_fresh_session`.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "crypto/amount.hpp"
#include "crypto/bytes.hpp"
#include "gateway/client.hpp"
#include "gateway/error.hpp"
#include "gateway/spending_cap.hpp"
#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "util/json.hpp"

namespace velmora::wallet {

/// The EIP-712 domain's name and version.
inline constexpr std::string_view kSpendingCapDomainName = "Velmora CreditAccount";
inline constexpr std::string_view kSpendingCapDomainVersion = "1";
/// The struct type that is signed.
inline constexpr std::string_view kSpendingCapType =
    "SpendingCap(address requester,address settler,uint256 maxSpendWei,uint256 nonce,uint256 deadline)";
/// Written to standard error when the session had to be replaced first.
inline constexpr std::string_view kSpendingCapRefreshedLine =
    "wallet: gateway session was auto-refreshed before signing the spending cap\n";

/// Everything a cap's signature covers.
struct SpendingCap {
  crypto::Address requester{};
  crypto::Address settler{};
  crypto::Address credit_account{};
  std::uint64_t chain_id = 0;
  crypto::U256 max_spend_wei = 0;
  /// Nanoseconds since the Unix epoch (an unsigned 128-bit count).
  crypto::U256 nonce = 0;
  /// Unix seconds; a negative value is signed and sent as 0.
  std::int64_t deadline = 0;
};

/// Nanoseconds since the Unix epoch on `clock` (0 before 1970).
crypto::U256 nonce_from(const platform::Clock& clock);

/// `now_seconds` + `duration_hours` × 3600 on signed 64 bits: hours above the
/// signed maximum count as the maximum and the product saturates; only an
/// overflow of the sum fails, with invalid_request "deadline overflow".
std::expected<std::int64_t, GatewayError> spending_cap_deadline(std::int64_t now_seconds,
                                                                std::uint64_t duration_hours);

/// The typed data (types, primaryType, domain, message) that is signed: the
/// domain name, version, chainId and verifyingContract (the credit account),
/// no salt; the message requester, settler, maxSpendWei, nonce, deadline.
util::Json spending_cap_typed_data(const SpendingCap& cap);

/// The compact JSON text posted to the gateway: six string members in key
/// order deadline, maxSpendWei, nonce, requester, settler, signature;
/// addresses "0x" and lower case, numbers in decimal.
std::string spending_cap_body(const SpendingCap& cap, std::string_view signature);

/// Signs a cap of `amount` wei (text, trimmed here) lasting `duration_hours`
/// for the stored session's wallet, and opens the credit session at the
/// client's gateway under the session's cookie. Checks in order: the duration,
/// the session (refreshed when stale, the standard-error line then written),
/// the wallet key, the credit information, the three addresses, the deadline,
/// the amount, the key's signer, and that signer's address against the
/// session's wallet (a key changed since the sign-in: unauthorized, nothing
/// signed). Stores nothing itself.
std::expected<gateway::SpendingCapSessionResponse, GatewayError> sign_spending_cap(
    const gateway::GatewayClient& client, platform::CredentialStore& store, const platform::Clock& clock,
    std::string_view amount, std::uint64_t duration_hours);

}  // namespace velmora::wallet
