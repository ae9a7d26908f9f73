#pragma once
// The gateway session: the wallet's sign-in (an EIP-4361 "Sign-In with
// Ethereum" message around a gateway nonce, signed as an EIP-191 personal
// message), the claims carried inside the session token, and the rule that
// keeps the stored session fresh.
//
// Threads: every function here blocks on the network or the credential store
// and runs on a pool thread. `ensure_fresh_session` serialises refreshes with
// one process-wide mutex, the only lock held across gateway requests, so many
// callers that find the same stale session cause exactly one sign-in.

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/signer.hpp"
#include "gateway/client.hpp"
#include "gateway/error.hpp"
#include "gateway/record.hpp"
#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "util/secret.hpp"
#include "wallet/keyring.hpp"

namespace velmora::wallet {

/// The statement line of the sign-in message.
inline constexpr std::string_view kSignInStatement = "Sign in to Velmora Desktop.";
/// The version line of the sign-in message.
inline constexpr std::string_view kSignInVersion = "1";
/// A session is fresh while its expiry lies more than this many seconds after now.
inline constexpr std::int64_t kSessionFreshnessMargin = 600;

/// The host name the desktop signs in under, fixed at build time
/// (VELMORA_SIGN_IN_DOMAIN).
std::string_view sign_in_domain();
/// "https://" followed by the sign-in domain.
std::string sign_in_uri();

/// Whole Unix seconds as UTC "YYYY-MM-DDTHH:MM:SSZ" (proleptic Gregorian,
/// year zero-padded to 4 digits). Negative seconds count as 0.
std::string issued_at_text(std::int64_t unix_seconds);

/// The sign-in message, lines joined by a single LF, no LF after the last:
///
///   {domain} wants you to sign in with your Ethereum account:
///   {address}
///
///   Sign in to Velmora Desktop.
///
///   URI: https://{domain}
///   Version: 1
///   Chain ID: {chain_id}
///   Nonce: {nonce}
///   Issued At: {issued_at}
///
/// Nothing is escaped: the nonce goes in exactly as given.
std::string sign_in_message(std::string_view domain, std::string_view address, std::uint64_t chain_id,
                            std::string_view nonce, std::string_view issued_at);

/// The payload of a session token.
struct Claims {
  std::string wallet;
  std::string tier;
  std::int64_t exp = 0;

  static constexpr std::string_view kRecordName = "Claims";
  template <class V>
  void members(V& v) {
    v("wallet", wallet);
    v("tier", tier);
    v("exp", exp);
  }
  bool operator==(const Claims&) const = default;
};

/// The claims of a session token "payload.signature" (the token trimmed
/// first; only the text before the last full stop is read, as unpadded
/// base64url of a JSON object or a three-value array; the signature is not
/// checked). Fails with invalid_request: "session token is malformed",
/// "session token payload is empty", "session token payload is not valid
/// base64url", "session token claims are not the expected shape". The
/// messages never quote the token. `exp` is not compared with any clock.
std::expected<Claims, GatewayError> decode_session_claims(std::string_view token);

/// The result of a sign-in.
struct WalletSignIn {
  /// The signer's address, EIP-55 with "0x".
  std::string address;
  /// From the gateway's verification answer.
  std::string wallet;
  std::string tier;
  /// The `velm_session` cookie value.
  util::Secret token;
  /// `exp` of the token's claims.
  std::int64_t exp = 0;
};

/// Signs the wallet in at the client's gateway: nonce, credit information
/// (its chain id), the sign-in message issued at `clock`'s now, the EIP-191
/// signature, verification, the token's claims. Three requests; stores
/// nothing. Gateway and claims errors come back unchanged; a signer failure
/// is internal_error with the signer's text.
std::expected<WalletSignIn, GatewayError> sign_in_with_wallet(const gateway::GatewayClient& client,
                                                             const crypto::Signer& signer,
                                                             const platform::Clock& clock);

/// `sign_in_with_wallet` with the signer of the stored key text (already
/// trimmed), as the session record to store; the address is dropped. Stores
/// nothing.
std::expected<SessionRecord, GatewayError> sign_in_with_stored_key(const gateway::GatewayClient& client,
                                                                  std::string_view key_text,
                                                                  const platform::Clock& clock);

/// The success of `ensure_fresh_session`.
struct FreshSession {
  SessionRecord session;
  /// True when the session was replaced, by this call or by a concurrent one
  /// while this one waited for the refresh lock.
  bool refreshed = false;
};

/// Why `ensure_fresh_session` has no usable session, in declaration order.
struct SessionRefreshError {
  enum class Kind : std::uint8_t {
    /// The stored session cannot be read (store failure or corrupt record).
    SessionUnreadable,
    /// No session is stored, or it was cleared (a sign-out, a key change)
    /// while this call waited for the refresh lock; no sign-in is tried.
    NoSession,
    /// The session is stale and the wallet key cannot be read.
    KeyUnreadable,
    /// The session is stale and no wallet key is stored, or it is blank.
    NoWalletKey,
    /// The sign-in with the stored key failed.
    RefreshFailed,
    /// The new session cannot be stored.
    PersistFailed,
  };
  Kind kind;
  /// Present for SessionUnreadable, KeyUnreadable, RefreshFailed and PersistFailed.
  std::optional<GatewayError> error;
};

/// The process-wide refresh lock (SESSION_REFRESH_LOCK): held by
/// `ensure_fresh_session` across the sign-in and the store write, and by the
/// wallet commands that write the session or the key (a key change from the
/// session's clear to the new key, a sign-in from the key read to the session
/// write, a sign-out around its clear), so a renewal in flight never leaves a
/// session for a wallet whose key is gone. Not reentrant: nothing that holds
/// it may call `ensure_fresh_session`.
std::mutex& session_refresh_lock();

/// The stored session when it is fresh (more than 600 s left on `clock`):
/// no lock, no write. Otherwise, under the refresh lock, the stored session
/// is read again (one refreshed meanwhile is returned with refreshed true,
/// one cleared meanwhile is NoSession), and else a sign-in with the stored
/// wallet key at the client's gateway replaces it. A session is never created
/// here: none stored is NoSession.
std::expected<FreshSession, SessionRefreshError> ensure_fresh_session(const gateway::GatewayClient& client,
                                                                     platform::CredentialStore& store,
                                                                     const platform::Clock& clock);

}  // namespace velmora::wallet
