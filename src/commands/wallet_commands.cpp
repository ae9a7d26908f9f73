#include "commands/wallet_commands.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

#include "app/services.hpp"
#include "commands/dispatcher.hpp"
#include "commands/reply.hpp"
#include "commands/spending_cap_command.hpp"
#include "crypto/hex.hpp"
#include "crypto/signer.hpp"
#include "util/text.hpp"
#include "wallet/keyring.hpp"
#include "wallet/session.hpp"

namespace velmora::commands {
namespace {

constexpr std::int64_t kRefreshWindow = 600;

platform::CredentialStore& store_of(Invocation& inv) { return *inv.services().platform.credentials; }

json address_reply(const crypto::Signer& signer) {
  json reply = json::object();
  reply["address"] = signer.address_text();
  return reply;
}

json session_state(const std::optional<wallet::SessionRecord>& session, std::int64_t now) {
  json state = json::object();
  if (!session) {
    state["state"] = "none";
    return state;
  }
  std::int64_t remaining = session->exp_unix - now;
  if (remaining > kRefreshWindow) {
    state["state"] = "active";
  } else if (remaining > 0) {
    state["state"] = "expiring_within";
    state["secondsRemaining"] = remaining;
  } else {
    state["state"] = "expired";
  }
  return state;
}

}  // namespace

void wallet_status(Invocation& inv) {
  std::int64_t now = inv.services().platform.clock->unix_seconds();
  auto key = wallet::keyring_get(store_of(inv), wallet::kNodeKeyEntry);
  if (!key) return reject_with(inv, key.error());
  auto session = wallet::load_session_record(store_of(inv));
  if (!session) return reject_with(inv, session.error());
  json reply = json::object();
  reply["hasKey"] = key->has_value();
  if (*key) {
    // A stored key that cannot be used fails the status; it is not "no key".
    auto signer = crypto::signer_from_stored_key(util::trim((*key)->view()));
    if (!signer) return reject_with(inv, signer.error());
    reply["address"] = signer->address_text();
  }
  reply["sessionState"] = session_state(*session, now);
  inv.resolve(std::move(reply));
}

void wallet_generate_key(Invocation& inv) {
  // The refresh lock spans the clear and the new key, so a renewal already in
  // flight cannot store a session for the old wallet after the clear.
  std::lock_guard renewal(wallet::session_refresh_lock());
  if (auto cleared = wallet::clear_session_record(store_of(inv)); !cleared) return reject_with(inv, cleared.error());
  auto signer = crypto::Signer::generate();
  if (!signer) return reject_with(inv, GatewayError::internal("cannot generate a wallet key: " + signer.error()));
  if (auto stored = wallet::keyring_set(store_of(inv), wallet::kNodeKeyEntry, signer->private_key_hex()); !stored) {
    return reject_with(inv, stored.error());
  }
  inv.resolve(address_reply(*signer));
}

void wallet_import_key(Invocation& inv) {
  // As for a generated key, the refresh lock spans the clear and the new key.
  std::lock_guard renewal(wallet::session_refresh_lock());
  // The key text leaves the arguments at once, so whatever happens next its
  // only copy is wiped; it is looked at only after the session has ended, so
  // even a refused import signs out.
  auto given = inv.take_secret("hex");
  if (auto cleared = wallet::clear_session_record(store_of(inv)); !cleared) return reject_with(inv, cleared.error());
  if (!given) return inv.reject(given.error());
  std::string_view text = util::trim(given->view());
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  bool all_hex = std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
  if (text.empty() || !all_hex) return reject_with(inv, GatewayError::invalid_request("private key must be hex"));
  if (text.size() % 2 != 0) return reject_with(inv, GatewayError::invalid_request("private key must be valid hex"));
  if (text.size() != 64) {
    return reject_with(inv, GatewayError::invalid_request("private key must be exactly 32 bytes, got " +
                                                          std::to_string(text.size() / 2)));
  }
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  util::Secret normalised(std::move(lowered));
  auto signer = crypto::signer_from_stored_key(normalised.view());
  if (!signer) {
    // 64 hex digits always decode: the only refusal left is the scalar's range.
    return reject_with(inv, GatewayError::invalid_request("private key is not a valid secp256k1 scalar"));
  }
  if (auto stored = wallet::keyring_set(store_of(inv), wallet::kNodeKeyEntry, normalised); !stored) {
    return reject_with(inv, stored.error());
  }
  inv.resolve(address_reply(*signer));
}

void wallet_sign_in(Invocation& inv) {
  // Always a new sign-in, fresh session or not. The refresh lock spans the
  // key read and the session write, so a key changed meanwhile never ends up
  // beside a session for the key it replaced.
  std::unique_lock renewal(wallet::session_refresh_lock());
  auto signer = wallet::load_node_key(store_of(inv));
  if (!signer) return reject_with(inv, signer.error());
  const auto& client = inv.services().states.wallet->client;
  auto signed_in = wallet::sign_in_with_wallet(client, *signer, *inv.services().platform.clock);
  if (!signed_in) return reject_with(inv, signed_in.error());
  wallet::SessionRecord record{.token = std::string(signed_in->token.view()),
                               .wallet = signed_in->wallet,
                               .tier = signed_in->tier,
                               .exp_unix = signed_in->exp};
  if (auto stored = wallet::store_session_record(store_of(inv), record); !stored) return reject_with(inv, stored.error());
  renewal.unlock();
  json reply = json::object();
  reply["address"] = signed_in->address;
  reply["tier"] = signed_in->tier;
  reply["expiresAt"] = signed_in->exp;
  inv.resolve(std::move(reply));
}

void wallet_session_info(Invocation& inv) {
  std::int64_t now = inv.services().platform.clock->unix_seconds();
  auto session = wallet::load_session_record(store_of(inv));
  if (!session) return reject_with(inv, session.error());
  if (!*session) return reject_with(inv, GatewayError::unauthorized("no gateway session \u2014 sign in first"));
  // Everything from the token's own claims, not from the record beside it.
  auto claims = wallet::decode_session_claims((*session)->token);
  if (!claims) return reject_with(inv, claims.error());
  json reply = json::object();
  reply["expUnix"] = claims->exp;
  reply["secondsRemaining"] = claims->exp - now >= 1 ? claims->exp - now : 0;
  reply["wallet"] = claims->wallet;
  reply["tier"] = claims->tier;
  inv.resolve(std::move(reply));
}

void wallet_sign_out(Invocation& inv) {
  auto session = wallet::load_session_record(store_of(inv));
  if (!session) return reject_with(inv, session.error());
  bool attempted = false;
  if (*session) {
    // Whatever the gateway answers, the session ends here.
    attempted = true;
    const auto& client = inv.services().states.wallet->client;
    (void)client.send_json(gateway::HttpMethod::Post, "/v1/auth/logout",
                           gateway::GatewayAuth::cookie(util::Secret((*session)->token)), std::nullopt, false);
  }
  {
    // Only the clear holds the refresh lock (the logout request does not): a
    // renewal in flight either stores before it and is cleared, or finds no
    // session when it gets the lock and stores nothing.
    std::lock_guard renewal(wallet::session_refresh_lock());
    if (auto cleared = wallet::clear_session_record(store_of(inv)); !cleared) return reject_with(inv, cleared.error());
  }
  json reply = json::object();
  reply["ok"] = true;
  reply["gatewayLogoutAttempted"] = attempted;
  inv.resolve(std::move(reply));
}

namespace {

constexpr std::array kRows{
    CommandSpec{"wallet_status", Mode::Async, &wallet_status},
    CommandSpec{"wallet_generate_key", Mode::Async, &wallet_generate_key},
    CommandSpec{"wallet_import_key", Mode::Async, &wallet_import_key},
    CommandSpec{"wallet_sign_in", Mode::Async, &wallet_sign_in},
    CommandSpec{"wallet_sign_spending_cap", Mode::Async, &wallet_sign_spending_cap},
    CommandSpec{"wallet_sign_out", Mode::Async, &wallet_sign_out},
    CommandSpec{"wallet_session_info", Mode::Async, &wallet_session_info},
};

}  // namespace

CommandTable wallet_commands() { return kRows; }

}  // namespace velmora::commands
