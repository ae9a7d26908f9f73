/*
 * Wraps the platform credential store so that each read, write and delete checks the entry name
 * first and turns store failures into internal GatewayErrors with a fixed prefix. The session and
 * account records share a pair of templates. Loading reads the entry, treats a missing one as no
 * record, and parses the text with parse_stored_record. Storing writes the record as compact JSON
 * inside a util::Secret. The wallet key is read the same way but becomes a signer, and a missing
 * key is unauthorized rather than empty.
 */
#include "wallet/keyring.hpp"

#include "util/json.hpp"
#include "util/text.hpp"

namespace velmora::wallet {
namespace {

using platform::CredentialStoreError;

// The same limits hold on every platform's store, so entries stay portable.
constexpr std::size_t kMaxEntryName = 513;

// Runs before every store call, so an empty name, or one longer than 513 bytes as size() counts
// them, never reaches the platform store.
std::optional<GatewayError> check_entry_name(std::string_view entry) {
  if (entry.empty()) {
    return GatewayError::internal("keyring unavailable: Attribute target is invalid: cannot be empty");
  }
  if (entry.size() > kMaxEntryName) {
    return GatewayError::internal("keyring unavailable: Attribute 'user' is longer than platform limit of 513 chars");
  }
  return std::nullopt;
}

// Every store failure becomes internal, whatever kind the store reported; only the text after the
// prefix differs.
GatewayError failed(std::string_view prefix, const CredentialStoreError& error) {
  return GatewayError::internal(std::string(prefix) + error.text);
}

}  // namespace

std::expected<std::optional<util::Secret>, GatewayError> keyring_get(platform::CredentialStore& store,
                                                                     std::string_view entry) {
  if (auto refused = check_entry_name(entry)) return std::unexpected(std::move(*refused));
  auto got = store.get(entry);
  if (!got) return std::unexpected(failed("keyring read failed: ", got.error()));
  // The inner optional comes from the store unchanged: empty means the entry does not exist, which
  // load_record turns into "no record" rather than an error.
  return std::move(*got);
}

std::expected<void, GatewayError> keyring_set(platform::CredentialStore& store, std::string_view entry,
                                              const util::Secret& text) {
  if (auto refused = check_entry_name(entry)) return std::unexpected(std::move(*refused));
  auto stored = store.set(entry, text);
  if (!stored) return std::unexpected(failed("keyring write failed: ", stored.error()));
  return {};
}

std::expected<void, GatewayError> keyring_delete(platform::CredentialStore& store, std::string_view entry) {
  if (auto refused = check_entry_name(entry)) return std::unexpected(std::move(*refused));
  auto removed = store.remove(entry);
  if (!removed) return std::unexpected(failed("keyring delete failed: ", removed.error()));
  return {};
}

template <gateway::Record R>
std::expected<R, std::string> parse_stored_record(std::string_view text) {
  std::string_view trimmed = util::trim(text);
  // Parsing comes first, so the duplicate scan only runs on text the reader accepted; a parse
  // failure passes on the reader's own message.
  auto value = util::parse_json(trimmed);
  if (!value) return std::unexpected(value.error());
  // Repeats are checked separately on the same trimmed text rather than on the parsed value, e.g.
  // {"token":"a","token":"b"} is refused as duplicate field `token`.
  if (auto repeated = util::repeated_top_level_member(trimmed)) {
    return std::unexpected("duplicate field `" + *repeated + "`");
  }
  return gateway::decode_record<R>(*value);
}

// The template is defined in this file, so from other files only these two record types can be
// read with it.
template std::expected<SessionRecord, std::string> parse_stored_record<SessionRecord>(std::string_view);
template std::expected<AccountRecord, std::string> parse_stored_record<AccountRecord>(std::string_view);

namespace {

// Three outcomes: a name or store error passes through, a missing entry gives an empty optional,
// and text that fails to parse becomes internal with the caller's corrupt prefix followed by the
// reader's description.
template <class R>
std::expected<std::optional<R>, GatewayError> load_record(platform::CredentialStore& store, std::string_view entry,
                                                          std::string_view corrupt) {
  auto text = keyring_get(store, entry);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::optional<R>{};
  auto record = parse_stored_record<R>((*text)->view());
  if (!record) return std::unexpected(GatewayError::internal(std::string(corrupt) + record.error()));
  return std::optional<R>(std::move(*record));
}

template <class R>
std::expected<void, GatewayError> store_record(platform::CredentialStore& store, std::string_view entry,
                                               const R& record) {
  // Compact, in declaration order.
  util::Secret text(util::json_text(gateway::write_record(record)));
  // The text is held as a util::Secret, the type keyring_get returns, and keyring_set replaces any
  // entry already there.
  return keyring_set(store, entry, text);
}

}  // namespace

std::expected<std::optional<SessionRecord>, GatewayError> load_session_record(platform::CredentialStore& store) {
  return load_record<SessionRecord>(store, kSessionEntry, "stored session record is corrupt: ");
}

std::expected<void, GatewayError> store_session_record(platform::CredentialStore& store, const SessionRecord& record) {
  return store_record(store, kSessionEntry, record);
}

std::expected<void, GatewayError> clear_session_record(platform::CredentialStore& store) {
  return keyring_delete(store, kSessionEntry);
}

std::expected<crypto::Signer, GatewayError> load_node_key(platform::CredentialStore& store) {
  auto text = keyring_get(store, kNodeKeyEntry);
  if (!text) return std::unexpected(std::move(text.error()));
  // A missing key is unauthorized, not internal, so the reply tells the user to create or import
  // one; a read failure keeps its internal error.
  if (!*text) return std::unexpected(GatewayError::unauthorized("no wallet key \u2014 create or import one first"));
  // Surrounding white space is trimmed before parsing, and any error from signer_from_stored_key
  // is returned as it is.
  return crypto::signer_from_stored_key(util::trim((*text)->view()));
}

std::expected<std::optional<AccountRecord>, GatewayError> load_account_record(platform::CredentialStore& store) {
  return load_record<AccountRecord>(store, kAccountEntry, "stored account record is corrupt: ");
}

std::expected<void, GatewayError> store_account_record(platform::CredentialStore& store, const AccountRecord& record) {
  return store_record(store, kAccountEntry, record);
}

}  // namespace velmora::wallet
