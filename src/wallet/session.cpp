/*
 * Signs the desktop into the gateway with the wallet key and keeps that session fresh. A sign-in
 * fetches a nonce and the chain id, then builds a sign-in message from the configured domain and
 * the current time. It signs that message as a personal message, sends it for verification, and
 * reads the session expiry from the returned token's payload. ensure_fresh_session reuses the
 * stored session while it is fresh. Otherwise it signs in again with the stored key under a
 * process-wide mutex and stores the new record.
 */
#include "wallet/session.hpp"

#include <utility>

#include <fmt/format.h>

#include "crypto/eip191.hpp"
#include "gateway/sign_in.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

#ifndef VELMORA_SIGN_IN_DOMAIN
// The domain can be set at build time by defining VELMORA_SIGN_IN_DOMAIN; it is used both in the
// message's first line and in its URI.
#define VELMORA_SIGN_IN_DOMAIN "velmora.ai"
#endif

namespace velmora::wallet {
namespace {

constexpr std::string_view kSignInDomain = VELMORA_SIGN_IN_DOMAIN;

// Every failure to read a token is invalid_request, not internal.
GatewayError claims_error(std::string message) { return GatewayError::invalid_request(std::move(message)); }

/// The value of one URL-safe base64 character, or -1.
int base64url_value(char ch) {
  // 'A'..'Z' map to 0..25, 'a'..'z' to 26..51 and '0'..'9' to 52..61; the '+', '/' and '=' of
  // standard base64 give -1 and are rejected.
  if (ch >= 'A' && ch <= 'Z') return ch - 'A';
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
  if (ch >= '0' && ch <= '9') return ch - '0' + 52;
  if (ch == '-') return 62;
  if (ch == '_') return 63;
  return -1;
}

/// Unpadded base64url (RFC 4648 §5), strictly: no '=', nothing outside the
/// alphabet, no lone last character, no set bits past the last whole byte.
std::optional<std::string> decode_base64url(std::string_view text) {
  // A length of 4n+1 leaves 6 bits, less than a byte, so it can never be valid; lengths 4n+2 and
  // 4n+3 end in one or two extra bytes.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t buffer = 0;
  int bits = 0;
  // Each character adds 6 bits, and a byte is emitted once 8 are pending; only the low bits of
  // buffer are ever read. E.g. "QQ" (16, 16) builds 1040 in 12 bits and emits 1040 >> 4 = 65
  // ('A'), leaving 4 zero bits, while "QR" leaves a 1 there and is refused below.
  for (char ch : text) {
    int value = base64url_value(ch);
    if (value < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // 2 or 4 bits are left over after a partial group; they must be zero.
  if (bits > 0 && (buffer & ((1U << bits) - 1)) != 0) return std::nullopt;
  return out;
}

/// Days since 1970-01-01 to the proleptic Gregorian year, month and day.
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  // Floors the division for negative counts, so days before an era's start fall in the previous
  // era.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

bool is_fresh(const SessionRecord& session, std::int64_t now) {
  // expiry - now > 600, written so that no stored expiry can overflow: now
  // comes from the clock, far below the end of the 64-bit range.
  return session.exp_unix > now + kSessionFreshnessMargin;
}

SessionRefreshError refresh_error(SessionRefreshError::Kind kind, std::optional<GatewayError> error = std::nullopt) {
  return SessionRefreshError{kind, std::move(error)};
}

}  // namespace

std::string_view sign_in_domain() { return kSignInDomain; }

std::string sign_in_uri() { return fmt::format("https://{}", kSignInDomain); }

std::string issued_at_text(std::int64_t unix_seconds) {
  // Times before 1970 are clamped to the epoch. E.g. 86399 gives days 0 and rest 86399, which
  // formats as 1970-01-01T23:59:59Z.
  if (unix_seconds < 0) unix_seconds = 0;
  const std::int64_t days = unix_seconds / 86400;
  const std::int64_t rest = unix_seconds % 86400;
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(days, year, month, day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, rest / 3600, rest % 3600 / 60,
                     rest % 60);
}

std::string sign_in_message(std::string_view domain, std::string_view address, std::uint64_t chain_id,
                            std::string_view nonce, std::string_view issued_at) {
  // The lines always come in this order: the domain line, the address, a blank line, the
  // statement, a blank line, then URI, Version, Chain ID, Nonce and Issued At, joined by LF with
  // no final line break. The URI is https on the same domain.
  return fmt::format(
      "{} wants you to sign in with your Ethereum account:\n{}\n\n{}\n\nURI: https://{}\nVersion: {}\nChain ID: {}\n"
      "Nonce: {}\nIssued At: {}",
      domain, address, kSignInStatement, domain, kSignInVersion, chain_id, nonce, issued_at);
}

std::expected<Claims, GatewayError> decode_session_claims(std::string_view token) {
  token = util::trim(token);
  // Only the part before the last '.' is read as the payload, and the part after it is not checked
  // here. In a three-part token the payload keeps a '.', which base64url rejects.
  const std::size_t dot = token.rfind('.');
  if (dot == std::string_view::npos) return std::unexpected(claims_error("session token is malformed"));
  const std::string_view payload = token.substr(0, dot);
  if (payload.empty()) return std::unexpected(claims_error("session token payload is empty"));
  auto bytes = decode_base64url(payload);
  if (!bytes) return std::unexpected(claims_error("session token payload is not valid base64url"));
  const auto shape_error = [] { return std::unexpected(claims_error("session token claims are not the expected shape")); };
  // The bytes may hold a secret-bearing text; no reader error is passed on.
  auto value = util::parse_json(*bytes);
  if (!value) return shape_error();
  // A repeated top-level member is refused even when the JSON parses, since the claims would be
  // ambiguous.
  if (util::repeated_top_level_member(*bytes)) return shape_error();
  auto claims = gateway::decode_record<Claims>(*value);
  if (!claims) return shape_error();
  return std::move(*claims);
}

std::expected<WalletSignIn, GatewayError> sign_in_with_wallet(const gateway::GatewayClient& client,
                                                             const crypto::Signer& signer,
                                                             const platform::Clock& clock) {
  // The nonce and the chain id are fetched before anything is signed; either failure returns the
  // gateway's error unchanged.
  auto nonce = gateway::auth_nonce(client);
  if (!nonce) return std::unexpected(std::move(nonce.error()));
  auto credit = client.credit_info();
  if (!credit) return std::unexpected(std::move(credit.error()));

  const std::string address = signer.address_text();
  const std::string message =
      sign_in_message(kSignInDomain, address, credit->chain_id, nonce->nonce, issued_at_text(clock.unix_seconds()));
  auto signature = crypto::sign_personal_message(signer, message);
  // Signing failures arrive as text and become internal errors.
  if (!signature) return std::unexpected(GatewayError::internal(std::move(signature.error())));

  auto verified = gateway::auth_wallet(client, message, *signature);
  if (!verified) return std::unexpected(std::move(verified.error()));
  auto& [answer, token] = *verified;
  // The expiry is taken from the token's claims, not from the verify answer, so a token whose
  // payload cannot be read fails the whole sign-in even after the gateway accepted the signature.
  auto claims = decode_session_claims(token.view());
  if (!claims) return std::unexpected(std::move(claims.error()));

  return WalletSignIn{.address = address,
                      .wallet = std::move(answer.wallet),
                      .tier = std::move(answer.tier),
                      .token = std::move(token),
                      .exp = claims->exp};
}

std::expected<SessionRecord, GatewayError> sign_in_with_stored_key(const gateway::GatewayClient& client,
                                                                  std::string_view key_text,
                                                                  const platform::Clock& clock) {
  // The key text is expected to be trimmed already; ensure_fresh_session trims it before calling.
  auto signer = crypto::signer_from_stored_key(key_text);
  if (!signer) return std::unexpected(std::move(signer.error()));
  auto signed_in = sign_in_with_wallet(client, *signer, clock);
  if (!signed_in) return std::unexpected(std::move(signed_in.error()));
  // The token leaves its Secret wrapper here, because SessionRecord holds a plain string.
  return SessionRecord{.token = std::string(signed_in->token.view()),
                       .wallet = std::move(signed_in->wallet),
                       .tier = std::move(signed_in->tier),
                       .exp_unix = signed_in->exp};
}

// As a function-local static, this one mutex serves every caller in the process and is built on
// first use.
std::mutex& session_refresh_lock() {
  static std::mutex lock;
  return lock;
}

std::expected<FreshSession, SessionRefreshError> ensure_fresh_session(const gateway::GatewayClient& client,
                                                                     platform::CredentialStore& store,
                                                                     const platform::Clock& clock) {
  using Kind = SessionRefreshError::Kind;
  {
    // A first check without the lock lets a caller with a fresh session return at once. The false
    // in FreshSession marks only this lock-free path; both later returns give true.
    const std::int64_t now = clock.unix_seconds();
    auto stored = load_session_record(store);
    if (!stored) return std::unexpected(refresh_error(Kind::SessionUnreadable, std::move(stored.error())));
    if (!*stored) return std::unexpected(refresh_error(Kind::NoSession));
    if (is_fresh(**stored, now)) return FreshSession{std::move(**stored), false};
  }

  // Held for the re-check, the sign-in and the write, so callers that all see a stale session sign
  // in once: the others wait, then find the new record fresh.
  std::lock_guard guard(session_refresh_lock());

  // Another caller may have refreshed the session while this one waited, or
  // a sign-out or key change may have cleared it: a cleared session stays
  // cleared, or the sign-in below would undo the sign-out.
  const std::int64_t now = clock.unix_seconds();
  auto stored = load_session_record(store);
  if (!stored) return std::unexpected(refresh_error(Kind::SessionUnreadable, std::move(stored.error())));
  if (!*stored) return std::unexpected(refresh_error(Kind::NoSession));
  if (is_fresh(**stored, now)) return FreshSession{std::move(**stored), true};

  auto key = keyring_get(store, kNodeKeyEntry);
  if (!key) return std::unexpected(refresh_error(Kind::KeyUnreadable, std::move(key.error())));
  if (!*key) return std::unexpected(refresh_error(Kind::NoWalletKey));
  const std::string_view key_text = util::trim((*key)->view());
  // A key that is only white space counts as no key, like a missing entry, so no sign-in is tried
  // with empty text.
  if (key_text.empty()) return std::unexpected(refresh_error(Kind::NoWalletKey));

  auto session = sign_in_with_stored_key(client, key_text, clock);
  if (!session) return std::unexpected(refresh_error(Kind::RefreshFailed, std::move(session.error())));
  // If the sign-in worked but storing failed, the new session is not returned and the error is
  // PersistFailed.
  if (auto written = store_session_record(store, *session); !written) {
    return std::unexpected(refresh_error(Kind::PersistFailed, std::move(written.error())));
  }
  return FreshSession{std::move(*session), true};
}

}  // namespace velmora::wallet
