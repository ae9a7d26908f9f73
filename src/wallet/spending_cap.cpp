/*
 * Builds, signs and sends a spending cap. `sign_spending_cap` first gets a fresh gateway session
 * from `ensure_fresh_session`, then reads the stored wallet key and the gateway's credit
 * information. From these it fills a `SpendingCap`: the session's wallet, the settler and
 * credit-account addresses, a nonce and deadline from a single clock reading, and the parsed
 * amount. It signs `spending_cap_typed_data` with the key's signer, then posts `spending_cap_body`
 * under the session cookie. The signer's address must equal the session wallet before anything is
 * signed. `from_refresh` turns refresh failures into gateway errors.
 */
#include "wallet/spending_cap.hpp"

#include <chrono>
#include <cstdio>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "crypto/address.hpp"
#include "crypto/eip712.hpp"
#include "crypto/signer.hpp"
#include "util/secret.hpp"
#include "util/text.hpp"
#include "wallet/keyring.hpp"
#include "wallet/session.hpp"

namespace velmora::wallet {
namespace {

constexpr std::int64_t kSecondsPerHour = 3600;

// Negative deadlines become "0" in both the typed data and the posted body, since both go through
// here; for example -5 is written "0" in each.
std::string decimal(std::int64_t deadline) { return std::to_string(deadline < 0 ? 0 : deadline); }

// One entry of an EIP-712 types array, e.g. field("nonce", "uint256") gives
// {"name":"nonce","type":"uint256"}.
util::Json field(std::string_view name, std::string_view type) {
  return util::Json{{"name", name}, {"type", type}};
}

// The parser's own error text is dropped; the caller's label and the raw text make the message
// instead, e.g. settler 'abc' is not an address.
std::expected<crypto::Address, GatewayError> address_of(std::string_view text, std::string_view label) {
  auto parsed = crypto::parse_address(text);
  if (!parsed) {
    return std::unexpected(
        GatewayError::unexpected_shape(std::string(label) + " '" + std::string(text) + "' is not an address"));
  }
  return *parsed;
}

// NoSession and NoWalletKey carry no inner error, so they get their own unauthorized messages.
// Every other kind returns the GatewayError it carries, or an internal error if none is present.
GatewayError from_refresh(const SessionRefreshError& failure) {
  using Kind = SessionRefreshError::Kind;
  switch (failure.kind) {
    case Kind::NoSession:
      return GatewayError::unauthorized("no gateway session \u2014 sign in first");
    case Kind::NoWalletKey:
      return GatewayError::unauthorized(
          "re-auth required \u2014 session is expiring or expired but no wallet key exists");
    default:
      break;
  }
  if (failure.error) return *failure.error;
  return GatewayError::internal("gateway session could not be refreshed");
}

}  // namespace

// The clock's time is counted in signed 64-bit nanoseconds, so a non-negative count always fits
// the unsigned conversion. For example, 1.5 s after the epoch gives 1500000000; a time before 1970
// gives 0.
crypto::U256 nonce_from(const platform::Clock& clock) {
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now().time_since_epoch()).count();
  return nanos < 0 ? crypto::U256(0) : crypto::U256(static_cast<std::uint64_t>(nanos));
}

std::expected<std::int64_t, GatewayError> spending_cap_deadline(std::int64_t now_seconds,
                                                                std::uint64_t duration_hours) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t hours = duration_hours > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(duration_hours);
  // Hours above kMax / 3600 (2562047788015215) would overflow the product, so seconds saturates at
  // kMax. For example, duration UINT64_MAX gives seconds = kMax, which then fails below for any
  // positive now_seconds.
  std::int64_t seconds = hours > kMax / kSecondsPerHour ? kMax : hours * kSecondsPerHour;
  std::int64_t deadline = 0;
  // The builtin stores the sum and returns true when it overflowed. For example, now 1000 with 2
  // hours gives 1000 + 7200 = 8200.
  if (__builtin_add_overflow(now_seconds, seconds, &deadline)) {
    return std::unexpected(GatewayError::invalid_request("deadline overflow"));
  }
  return deadline;
}

util::Json spending_cap_typed_data(const SpendingCap& cap) {
  util::Json types = util::Json::object();
  // The field order in each types array fixes the EIP-712 encoding, and the SpendingCap list
  // matches kSpendingCapType.
  types["EIP712Domain"] = util::Json::array({field("name", "string"), field("version", "string"),
                                             field("chainId", "uint256"), field("verifyingContract", "address")});
  types["SpendingCap"] = util::Json::array({field("requester", "address"), field("settler", "address"),
                                            field("maxSpendWei", "uint256"), field("nonce", "uint256"),
                                            field("deadline", "uint256")});
  util::Json domain = util::Json::object();
  domain["name"] = kSpendingCapDomainName;
  domain["version"] = kSpendingCapDomainVersion;
  // chainId, maxSpendWei, nonce and deadline are written as decimal strings, and addresses in
  // lower case with "0x".
  domain["chainId"] = std::to_string(cap.chain_id);
  domain["verifyingContract"] = crypto::lower_address(cap.credit_account);
  util::Json message = util::Json::object();
  message["requester"] = crypto::lower_address(cap.requester);
  message["settler"] = crypto::lower_address(cap.settler);
  message["maxSpendWei"] = cap.max_spend_wei.str();
  message["nonce"] = cap.nonce.str();
  message["deadline"] = decimal(cap.deadline);
  util::Json typed = util::Json::object();
  typed["types"] = std::move(types);
  typed["primaryType"] = "SpendingCap";
  typed["domain"] = std::move(domain);
  typed["message"] = std::move(message);
  return typed;
}

std::string spending_cap_body(const SpendingCap& cap, std::string_view signature) {
  // Built as a map: the members come out in key order.
  nlohmann::json body = nlohmann::json::object();
  body["deadline"] = decimal(cap.deadline);
  body["maxSpendWei"] = cap.max_spend_wei.str();
  body["nonce"] = cap.nonce.str();
  body["requester"] = crypto::lower_address(cap.requester);
  body["settler"] = crypto::lower_address(cap.settler);
  body["signature"] = std::string(signature);
  // The output is compact (indent -1) and ASCII is not forced. Invalid UTF-8, which could only
  // come from the signature text, is replaced rather than thrown on.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<gateway::SpendingCapSessionResponse, GatewayError> sign_spending_cap(
    const gateway::GatewayClient& client, platform::CredentialStore& store, const platform::Clock& clock,
    std::string_view amount, std::uint64_t duration_hours) {
  // The zero duration is rejected before any store read or network request.
  if (duration_hours == 0) return std::unexpected(GatewayError::invalid_request("durationHours must be at least 1"));

  auto fresh = ensure_fresh_session(client, store, clock);
  if (!fresh) return std::unexpected(from_refresh(fresh.error()));
  // The standard-error line is written only when the session was replaced, whether by this call or
  // by a concurrent one.
  if (fresh->refreshed) {
    std::fwrite(kSpendingCapRefreshedLine.data(), 1, kSpendingCapRefreshedLine.size(), stderr);
    std::fflush(stderr);
  }
  const SessionRecord& session = fresh->session;

  // A store failure and a missing key are told apart: the outer error is the store's, and an empty
  // value means no key is stored.
  auto key = keyring_get(store, kNodeKeyEntry);
  if (!key) return std::unexpected(key.error());
  if (!*key) return std::unexpected(GatewayError::unauthorized("no wallet key \u2014 create or import one first"));

  // One gateway request; it supplies the chain id, the settler and the credit account.
  auto info = client.credit_info();
  if (!info) return std::unexpected(info.error());

  SpendingCap cap;
  cap.chain_id = info->chain_id;
  // The addresses are checked in order (session wallet, settler, creditAccount), and the first bad
  // one is returned.
  auto requester = address_of(session.wallet, "session wallet");
  if (!requester) return std::unexpected(requester.error());
  auto settler = address_of(info->settler, "settler");
  if (!settler) return std::unexpected(settler.error());
  auto credit_account = address_of(info->credit_account, "creditAccount");
  if (!credit_account) return std::unexpected(credit_account.error());
  cap.requester = *requester;
  cap.settler = *settler;
  cap.credit_account = *credit_account;

  // One reading of the clock gives both the nonce and the deadline's start.
  cap.nonce = nonce_from(clock);
  // Whole seconds are taken by truncating the nanosecond nonce, e.g. 1700000000500000000 gives
  // 1700000000. The value fits in int64 because it came from a signed nanosecond count.
  auto now_seconds = static_cast<std::int64_t>(cap.nonce / 1'000'000'000u);
  auto deadline = spending_cap_deadline(now_seconds, duration_hours);
  if (!deadline) return std::unexpected(deadline.error());
  cap.deadline = *deadline;

  // The amount is trimmed here because `parse_wei_decimal` never trims; " 1" would otherwise be
  // refused.
  std::string_view trimmed_amount = util::trim(amount);
  std::string_view trimmed_key = util::trim((*key)->view());

  // The label names the field in errors, e.g. "maxSpendWei must be a decimal string".
  auto max_spend = crypto::parse_wei_decimal(trimmed_amount, "maxSpendWei");
  if (!max_spend) return std::unexpected(max_spend.error());
  cap.max_spend_wei = *max_spend;

  util::Json typed = spending_cap_typed_data(cap);
  auto signer = crypto::signer_from_stored_key(trimmed_key);
  if (!signer) return std::unexpected(signer.error());
  // The session and the key are read one after the other, without the refresh
  // lock: a key changed in between would sign for the session's wallet with
  // another wallet's key, which the gateway refuses with a puzzling error.
  if (signer->address() != cap.requester) {
    return std::unexpected(GatewayError::unauthorized("the wallet key changed; sign in again"));
  }
  auto signature = crypto::sign_typed_data(*signer, typed);
  // The signer reports failures as text, so they are wrapped as internal errors.
  if (!signature) return std::unexpected(GatewayError::internal(signature.error()));

  std::string body = spending_cap_body(cap, *signature);
  // The session token goes as the cookie, and the body is the compact JSON built above.
  return gateway::create_spending_cap_session(client, gateway::GatewayAuth::cookie(util::Secret(session.token)), body);
}

}  // namespace velmora::wallet
