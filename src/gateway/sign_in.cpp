/*
 * Implements wallet sign-in. auth_nonce fetches a challenge, and auth_wallet posts the signed
 * message, checks the body and then pulls the session token from the answer's set-cookie headers
 * through session_token_from_cookies. Both calls go without credentials and refuse answers that
 * repeat a member; only the nonce request is retried.
 */
#include "gateway/sign_in.hpp"

#include <algorithm>

#include "util/json.hpp"
#include "util/text.hpp"

namespace velmora::gateway {
namespace {

constexpr std::string_view kSessionPrefix = "velm_session=";

// True when every byte is a tab or lies in 0x20..0x7E; the cast to unsigned char keeps bytes above
// 0x7F from turning negative, so they fail the range test.
bool visible_ascii(std::string_view value) {
  return std::ranges::all_of(value, [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

}  // namespace

std::optional<util::Secret> session_token_from_cookies(const HeaderMap& headers) {
  for (std::string_view value : header_values(headers, "set-cookie")) {
    if (!visible_ascii(value)) continue;
    // Each pass takes the text up to the next ';', or all that is left when there is none, and
    // trims it.
    while (true) {
      std::size_t end = value.find(';');
      std::string_view part = util::trim(value.substr(0, end));
      if (part.starts_with(kSessionPrefix)) {
        std::string_view token = util::trim(part.substr(kSessionPrefix.size()));
        // Returns at the first non-empty token, so a later cookie never overrides an earlier one;
        // in 'a=1; velm_session= ; velm_session=xyz' the empty middle part is passed over and xyz
        // is returned.
        if (!token.empty()) return util::Secret(token);
      }
      if (end == std::string_view::npos) break;
      value.remove_prefix(end + 1);
    }
  }
  return std::nullopt;
}

std::expected<NonceResponse, GatewayError> auth_nonce(const GatewayClient& client) {
  auto answer = client.send_json(HttpMethod::Post, "/v1/auth/nonce", GatewayAuth::none(), util::Json::object(),
                                 /*retry=*/true, /*reject_repeated_members=*/true);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_checked<NonceResponse>(answer->first);
}

std::expected<std::pair<WalletVerifyResponse, util::Secret>, GatewayError> auth_wallet(const GatewayClient& client,
                                                                                      std::string_view message,
                                                                                      std::string_view signature) {
  // Built as a map: the members go out in key order.
  util::Json body = util::sorted_keys(util::Json{{"signature", signature}, {"message", message}});
  auto answer = client.send_json(HttpMethod::Post, "/v1/auth/wallet", GatewayAuth::none(), body, /*retry=*/false,
                                 /*reject_repeated_members=*/true);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto verified = read_checked<WalletVerifyResponse>(answer->first);
  if (!verified) return std::unexpected(std::move(verified.error()));
  auto token = session_token_from_cookies(answer->second);
  if (!token) return std::unexpected(GatewayError::unexpected_shape("gateway did not set a velm_session cookie"));
  return std::pair{std::move(*verified), std::move(*token)};
}

}  // namespace velmora::gateway
