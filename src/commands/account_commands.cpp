/*
 * Serves the chat-service account commands by keeping one account record in the platform
 * credential store and by posting JSON to the chat service. Direct pairing gets a nonce from the
 * challenge endpoint, signs a pairing message with the stored wallet key, and posts the signature
 * to the verify endpoint. Browser pairing starts a code, has the interface open the pairing page,
 * then polls until the code is claimed. Both pairing paths end by storing an AccountRecord, which
 * status and session-token read back only while its expiry lies in the future; sign-out deletes
 * it. Each command either resolves with a JSON object or rejects with the first error it meets.
 */
#include "commands/account_commands.hpp"

#include <array>

#include "app/services.hpp"
#include "commands/dispatcher.hpp"
#include "commands/reply.hpp"
#include "crypto/eip191.hpp"
#include "crypto/signer.hpp"
#include "gateway/client.hpp"
#include "util/text.hpp"
#include "wallet/account.hpp"
#include "wallet/keyring.hpp"

namespace velmora::commands {
namespace {

// Both helpers dereference service pointers without a check, so a credential store and an account
// state with a client must be present.
platform::CredentialStore& store_of(Invocation& inv) { return *inv.services().platform.credentials; }
const gateway::HttpClient& chat_client(Invocation& inv) { return *inv.services().states.account->client; }

/// The stored pairing when it is still usable.
std::expected<std::optional<wallet::AccountRecord>, GatewayError> usable_record(Invocation& inv, std::int64_t now) {
  // A load error is passed up unchanged; an absent record and an expired one both come back as an
  // empty optional, so callers see "not paired" either way.
  auto record = wallet::load_account_record(store_of(inv));
  if (!record) return std::unexpected(std::move(record.error()));
  // Expiry is strict: with exp_unix 1000 and now 1000 the record is already unusable and an empty
  // optional is returned.
  if (*record && (*record)->exp_unix > now) return std::move(*record);
  return std::optional<wallet::AccountRecord>{};
}

}  // namespace

void account_status(Invocation& inv) {
  // One clock reading serves both the expiry check and secondsRemaining, so a paired reply always
  // reports at least one second left.
  std::int64_t now = inv.services().platform.clock->unix_seconds();
  auto record = usable_record(inv, now);
  if (!record) return reject_with(inv, record.error());
  json reply = json::object();
  // When not paired the reply holds only this field.
  reply["paired"] = record->has_value();
  if (*record) {
    reply["userId"] = (*record)->user_id;
    reply["wallet"] = (*record)->wallet;
    reply["secondsRemaining"] = (*record)->exp_unix - now;
  }
  inv.resolve(std::move(reply));
}

void account_session_token(Invocation& inv) {
  std::int64_t now = inv.services().platform.clock->unix_seconds();
  auto record = usable_record(inv, now);
  if (!record) return reject_with(inv, record.error());
  json reply = json::object();
  // With no usable pairing the reply is an empty object rather than an error, so the interface
  // must test for the token field.
  if (*record) reply["token"] = (*record)->token;
  inv.resolve(std::move(reply));
}

void account_sign_out(Invocation& inv) {
  // Only the account entry is removed; the node key entry stays, so the wallet itself survives
  // sign-out.
  if (auto deleted = wallet::keyring_delete(store_of(inv), wallet::kAccountEntry); !deleted) {
    return reject_with(inv, deleted.error());
  }
  json reply = json::object();
  reply["ok"] = true;
  inv.resolve(std::move(reply));
}

void account_pair(Invocation& inv) {
  auto base_arg = inv.required<std::string>("chatBaseUrl");
  // A missing or mistyped argument is rejected with the invocation's own error value, not through
  // reject_with.
  if (!base_arg) return inv.reject(base_arg.error());
  // The key is read before the base URL is looked at.
  auto key = wallet::keyring_get(store_of(inv), wallet::kNodeKeyEntry);
  if (!key) return reject_with(inv, key.error());
  // A store that has no key entry is an unauthorized error, kept apart from a failure to read the
  // store.
  if (!*key) return reject_with(inv, GatewayError::unauthorized("no wallet key \u2014 create or import one first"));
  auto base = wallet::normalize_chat_base_url(*base_arg);
  if (!base) return reject_with(inv, base.error());
  // The stored key text is trimmed first, so whitespace or a trailing newline around it does not
  // fail parsing.
  auto signer = crypto::signer_from_stored_key(util::trim((*key)->view()));
  if (!signer) return reject_with(inv, signer.error());
  std::string address = signer->address_text();

  const auto& client = chat_client(inv);
  // First round trip: an empty JSON object asks the challenge endpoint for a nonce.
  auto challenge = wallet::post_chat_json(client, gateway::join_url(*base, "/api/desktop/challenge"),
                                          nlohmann::json::object());
  if (!challenge) return reject_with(inv, challenge.error());
  auto nonce = wallet::required_str_field(*challenge, "nonce");
  if (!nonce) return reject_with(inv, nonce.error());
  // The nonce is checked before anything is signed, so only a nonce that passes nonce_shape_ok
  // ever enters the signed message.
  if (!wallet::nonce_shape_ok(*nonce)) {
    return reject_with(inv, GatewayError::unexpected_shape("chat service nonce has an unexpected shape"));
  }
  // The challenge's expiry must be present and valid, but its value is not used afterwards.
  if (auto expires = wallet::required_expires_at(*challenge); !expires) return reject_with(inv, expires.error());

  // The message built from the signer's own address and the nonce is signed as a personal message;
  // a signing failure becomes an internal error.
  auto signature = crypto::sign_personal_message(*signer, wallet::pairing_message(address, *nonce));
  if (!signature) return reject_with(inv, GatewayError::internal(signature.error()));
  nlohmann::json body = nlohmann::json::object();
  body["nonce"] = *nonce;
  body["signature"] = *signature;
  body["wallet"] = address;
  // Second round trip: the nonce, its signature and the address go to the verify endpoint.
  auto verified = wallet::post_chat_json(client, gateway::join_url(*base, "/api/desktop/verify"), body);
  if (!verified) return reject_with(inv, verified.error());
  // find is only called on an object; for any other JSON value ok is set to end() so the check
  // below fails. Only a boolean true confirms: a missing field, false, or the string "true" are
  // all rejected.
  auto ok = verified->is_object() ? verified->find("ok") : verified->end();
  if (!verified->is_object() || ok == verified->end() || !ok->is_boolean() || !ok->get<bool>()) {
    return reject_with(inv, GatewayError::unexpected_shape("chat service verify did not confirm the pairing"));
  }
  auto user_id = wallet::required_str_field(*verified, "userId");
  if (!user_id) return reject_with(inv, user_id.error());
  auto wallet_text = wallet::required_str_field(*verified, "wallet");
  if (!wallet_text) return reject_with(inv, wallet_text.error());
  auto token = wallet::required_str_field(*verified, "token");
  if (!token) return reject_with(inv, token.error());
  auto expires_at = wallet::required_expires_at(*verified);
  if (!expires_at) return reject_with(inv, expires_at.error());

  // The user id and wallet are copied because the reply below still needs them; only the token is
  // moved, and it never appears in the reply.
  wallet::AccountRecord record{
      .token = std::move(*token), .user_id = *user_id, .wallet = *wallet_text, .exp_unix = *expires_at};
  // Storing comes before replying, so the interface never sees a pairing that was not kept.
  if (auto stored = wallet::store_account_record(store_of(inv), record); !stored) {
    return reject_with(inv, stored.error());
  }
  json reply = json::object();
  reply["userId"] = *user_id;
  reply["wallet"] = *wallet_text;
  reply["expUnix"] = *expires_at;
  inv.resolve(std::move(reply));
}

void account_pair_browser_start(Invocation& inv) {
  auto base_arg = inv.required<std::string>("chatBaseUrl");
  if (!base_arg) return inv.reject(base_arg.error());
  auto base = wallet::normalize_chat_base_url(*base_arg);
  if (!base) return reject_with(inv, base.error());
  auto answer = wallet::post_chat_json(chat_client(inv), gateway::join_url(*base, "/api/desktop/pair/start"),
                                       nlohmann::json::object());
  if (!answer) return reject_with(inv, answer.error());
  auto code = wallet::required_str_field(*answer, "code");
  if (!code) return reject_with(inv, code.error());
  // The code is validated before it is used to build the pairing page address below.
  if (!wallet::is_pair_code(*code)) {
    return reject_with(inv, GatewayError::unexpected_shape("chat service pairing code has an unexpected shape"));
  }
  auto display_member = answer->find("display");
  // The service's display text is used only when present and a string; otherwise the code is
  // grouped locally.
  std::string display = display_member != answer->end() && display_member->is_string()
                            ? display_member->get<std::string>()
                            : wallet::grouped_pair_code(*code);
  auto expires_at = wallet::required_expires_at(*answer);
  if (!expires_at) return reject_with(inv, expires_at.error());
  json reply = json::object();
  reply["code"] = *code;
  reply["display"] = display;
  reply["expiresAt"] = *expires_at;
  // The code goes into the query as the service sent it, after is_pair_code accepted it: base B
  // and code C give B/pair?code=C.
  reply["pairUrl"] = *base + "/pair?code=" + *code;
  inv.resolve(std::move(reply));
}

void account_pair_open_browser(Invocation& inv) {
  auto url_arg = inv.required<std::string>("url");
  if (!url_arg) return inv.reject(url_arg.error());
  // The trimmed view is both what gets checked and what gets opened.
  std::string_view url = util::trim(*url_arg);
  if (url.empty()) return reject_with(inv, GatewayError::invalid_request("url is required"));
  // Only a web address reaches the desktop's opener: never a local path, a
  // file, a script or another scheme's handler.
  if (!wallet::openable_url(url)) {
    return reject_with(inv, GatewayError::invalid_request("url must be an absolute http or https URL with a host"));
  }
  if (auto opened = inv.services().platform.opener->open_url(url); !opened) {
    return reject_with(inv, GatewayError::internal("failed to open system browser: " + opened.error()));
  }
  json reply = json::object();
  reply["ok"] = true;
  inv.resolve(std::move(reply));
}

void account_pair_browser_poll(Invocation& inv) {
  auto base_arg = inv.required<std::string>("chatBaseUrl");
  if (!base_arg) return inv.reject(base_arg.error());
  auto code_arg = inv.required<std::string>("code");
  if (!code_arg) return inv.reject(code_arg.error());
  auto base = wallet::normalize_chat_base_url(*base_arg);
  if (!base) return reject_with(inv, base.error());
  nlohmann::json body = nlohmann::json::object();
  // The code is normalized before it is sent; it is not checked with is_pair_code here.
  body["code"] = wallet::normalize_pair_code(*code_arg);
  auto answer = wallet::post_chat_json(chat_client(inv), gateway::join_url(*base, "/api/desktop/pair/poll"), body);
  if (!answer) return reject_with(inv, answer.error());
  auto poll = wallet::read_poll_answer(*answer);
  if (!poll) return reject_with(inv, poll.error());
  json reply = json::object();
  reply["status"] = poll->status;
  // Any status other than "claimed" resolves with only the status field and stores nothing, so
  // repeated polls stay harmless until the claim.
  if (poll->status != "claimed") return inv.resolve(std::move(reply));

  wallet::AccountRecord record{
      .token = std::move(poll->token), .user_id = poll->user_id, .wallet = poll->wallet, .exp_unix = poll->expires_at};
  if (auto stored = wallet::store_account_record(store_of(inv), record); !stored) {
    // A dedicated error kind with status 500 tells the interface that the service side succeeded,
    // and its message tells the user to pair again because the claimed token is kept nowhere.
    CommandError error{.kind = "pair_store_failed",
                       .status = 500,
                       .message = "pairing succeeded but the identity could not be stored locally (" +
                                  stored.error().message() + ") - the pairing token is lost; pair again",
                       .quota = std::nullopt};
    return inv.reject(json(std::move(error).serialize()));
  }
  reply["userId"] = poll->user_id;
  reply["wallet"] = poll->wallet;
  reply["expUnix"] = poll->expires_at;
  inv.resolve(std::move(reply));
}

namespace {

// All seven account commands run as async, since most of them block on the credential store or the
// network.
constexpr std::array kRows{
    CommandSpec{"account_status", Mode::Async, &account_status},
    CommandSpec{"account_pair", Mode::Async, &account_pair},
    CommandSpec{"account_sign_out", Mode::Async, &account_sign_out},
    CommandSpec{"account_session_token", Mode::Async, &account_session_token},
    CommandSpec{"account_pair_browser_start", Mode::Async, &account_pair_browser_start},
    CommandSpec{"account_pair_open_browser", Mode::Async, &account_pair_open_browser},
    CommandSpec{"account_pair_browser_poll", Mode::Async, &account_pair_browser_poll},
};

}  // namespace

CommandTable account_commands() { return kRows; }

}  // namespace velmora::commands
