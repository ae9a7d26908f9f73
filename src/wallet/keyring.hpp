#pragma once
// Everything secret the desktop keeps between runs, in the operating
// system's credential store under the service `velmora-desktop`: the wallet
// key, the gateway session, the chat-service account and the daemon's
// keystore password. Every failure is a GatewayError, so commands can reply
// with it unchanged; no text here ever holds a secret.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/signer.hpp"
#include "gateway/error.hpp"
#include "gateway/record.hpp"
#include "platform/credential_store.hpp"
#include "util/secret.hpp"

namespace velmora::wallet {

inline constexpr std::string_view kNodeKeyEntry = "node-key";
inline constexpr std::string_view kSessionEntry = "gateway-session";
inline constexpr std::string_view kAccountEntry = "desktop-account";
inline constexpr std::string_view kKeystorePasswordEntry = "daemon-keystore-pw";

/// The entry's text as stored, or nullopt when there is none.
std::expected<std::optional<util::Secret>, GatewayError> keyring_get(platform::CredentialStore& store,
                                                                     std::string_view entry);
/// Creates or replaces the entry.
std::expected<void, GatewayError> keyring_set(platform::CredentialStore& store, std::string_view entry,
                                              const util::Secret& text);
/// Deletes the entry; one that does not exist counts as deleted.
std::expected<void, GatewayError> keyring_delete(platform::CredentialStore& store, std::string_view entry);

/// The stored gateway session.
struct SessionRecord {
  std::string token;
  std::string wallet;
  std::string tier;
  std::int64_t exp_unix = 0;

  static constexpr std::string_view kRecordName = "SessionRecord";
  template <class V>
  void members(V& v) {
    v("token", token);
    v("wallet", wallet);
    v("tier", tier);
    v("exp_unix", exp_unix);
  }
  bool operator==(const SessionRecord&) const = default;
};

/// The stored chat-service account.
struct AccountRecord {
  std::string token;
  std::string user_id;
  std::string wallet;
  std::int64_t exp_unix = 0;

  static constexpr std::string_view kRecordName = "AccountRecord";
  template <class V>
  void members(V& v) {
    v("token", token);
    v("user_id", user_id);
    v("wallet", wallet);
    v("exp_unix", exp_unix);
  }
  bool operator==(const AccountRecord&) const = default;
};

std::expected<std::optional<SessionRecord>, GatewayError> load_session_record(platform::CredentialStore& store);
std::expected<void, GatewayError> store_session_record(platform::CredentialStore& store, const SessionRecord& record);
std::expected<void, GatewayError> clear_session_record(platform::CredentialStore& store);

std::expected<std::optional<AccountRecord>, GatewayError> load_account_record(platform::CredentialStore& store);
std::expected<void, GatewayError> store_account_record(platform::CredentialStore& store, const AccountRecord& record);

/// The stored wallet key as a signer: unauthorized "no wallet key — create or
/// import one first" when there is none; the key text is trimmed first.
std::expected<crypto::Signer, GatewayError> load_node_key(platform::CredentialStore& store);

/// Reads a stored record's text: one JSON value, an object (a member given
/// twice is an error) or an array of the members in order. The error is the
/// reader's description, never a quote of the text.
template <gateway::Record R>
std::expected<R, std::string> parse_stored_record(std::string_view text);

}  // namespace velmora::wallet
