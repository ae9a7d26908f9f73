#pragma once
// Signing a wallet in to the gateway: a challenge nonce first, then the signed
// sign-in message in exchange for the wallet's address and tier and the
// session, which the gateway hands over only as the `velm_session` cookie.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "gateway/client.hpp"
#include "gateway/error.hpp"
#include "gateway/headers.hpp"
#include "gateway/record.hpp"
#include "util/secret.hpp"

namespace velmora::gateway {

struct NonceResponse {
  /// Kept as received, untrimmed: the signed message must carry it byte for byte.
  std::string nonce;

  static constexpr std::string_view kRecordName = "NonceResponse";
  template <class V>
  void members(V& v) {
    v("nonce", nonce);
  }
  std::optional<GatewayError> check() const { return Checks().non_empty(nonce, "nonce").result(); }
  bool operator==(const NonceResponse&) const = default;
};

struct WalletVerifyResponse {
  std::string wallet;
  std::string tier;

  static constexpr std::string_view kRecordName = "WalletVerifyResponse";
  template <class V>
  void members(V& v) {
    v("wallet", wallet);
    v("tier", tier);
  }
  std::optional<GatewayError> check() const {
    return Checks().non_empty(wallet, "wallet").non_empty(tier, "tier").result();
  }
  bool operator==(const WalletVerifyResponse&) const = default;
};

/// POST /v1/auth/nonce with an empty object, without credentials, retried
/// once: asking for a nonce changes nothing at the gateway. An answer that
/// gives a member twice is refused.
std::expected<NonceResponse, GatewayError> auth_nonce(const GatewayClient& client);

/// POST /v1/auth/wallet with {"message","signature"} as given, without
/// credentials and never retried (a signed message is spent once). Yields
/// the checked answer and the session token of its `velm_session` cookie;
/// the body is judged before the cookie, so a bad body is reported even when
/// the cookie is missing too.
std::expected<std::pair<WalletVerifyResponse, util::Secret>, GatewayError> auth_wallet(const GatewayClient& client,
                                                                                      std::string_view message,
                                                                                      std::string_view signature);

/// The session token of the first usable `velm_session=` part among the
/// set-cookie values, in arrival order: a value with a byte that is neither a
/// tab nor visible ASCII is skipped whole; every ';'-separated part is tried,
/// trimmed; an empty token is passed over. Cookie attributes are not read:
/// the session's expiry comes from the token itself.
std::optional<util::Secret> session_token_from_cookies(const HeaderMap& headers);

}  // namespace velmora::gateway
