#pragma once
// The chat-service account: pairing the wallet identity with the chat
// service, directly with the wallet key or through the system browser, and
// the pure rules both roads share (the pairing message, the nonce and code
// shapes, the answer readers). The commands are in commands/account_commands.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/error.hpp"
#include "gateway/http.hpp"
#include "util/json.hpp"

namespace velmora::wallet {

/// The managed state of the account commands: one HTTP client for the chat
/// service, with 10-second connect, read and total limits.
struct AccountState {
  std::shared_ptr<gateway::HttpClient> client;
};

inline constexpr std::chrono::milliseconds kChatLimit{10000};

/// The client of `AccountState`: internal_error "failed to build http client: …".
std::expected<AccountState, GatewayError> make_account_state();

/// The chat service's base URL: trimmed, every trailing "/" removed;
/// invalid_request "chatBaseUrl is required" when nothing is left.
std::expected<std::string, GatewayError> normalize_chat_base_url(std::string_view text);

/// POSTs `body` (written compact) to `url`; the answer as one JSON value, or
/// unreachable, a mapped failed answer, or "malformed JSON response: …".
std::expected<util::Json, GatewayError> post_chat_json(const gateway::HttpClient& client, const std::string& url,
                                                           const nlohmann::json& body);

/// The named member as a string, or unexpected_shape
/// "chat service response is missing string field '{name}'".
std::expected<std::string, GatewayError> required_str_field(const util::Json& answer, std::string_view name);
/// `expiresAt` as a signed 64-bit integer, or unexpected_shape
/// "chat service response is missing integer field 'expiresAt'".
std::expected<std::int64_t, GatewayError> required_expires_at(const util::Json& answer);

/// The six-line message the wallet signs to pair (LF, no final line break).
std::string pairing_message(std::string_view address, std::string_view nonce);

/// 1 to 512 bytes of ASCII letters, digits, '-', '.' and '_'.
bool nonce_shape_ok(std::string_view nonce);

/// 12 characters of "ABCDEFGHJKMNPQRSTUVWXYZ23456789", compared byte by byte.
bool is_pair_code(std::string_view code);
/// The code in groups of four joined by '-'.
std::string grouped_pair_code(std::string_view code);
/// The code as the user typed it, for the poll: white space and '-' dropped,
/// everything else in full Unicode upper case.
std::string normalize_pair_code(std::string_view typed);

/// The poll answer, checked: status "pending", "claimed" or "unknown"; a
/// claimed one with its identity. unexpected_shape
/// "chat service poll response has an unexpected shape" otherwise.
struct PollAnswer {
  std::string status;
  std::string token;
  std::string user_id;
  std::string wallet;
  std::int64_t expires_at = 0;
};
std::expected<PollAnswer, GatewayError> read_poll_answer(const util::Json& answer);

/// Whether `text` may be handed to the desktop opener: an absolute http or
/// https URL with a host.
bool openable_url(std::string_view text);

}  // namespace velmora::wallet
