/*
 * Supports pairing with the chat service. It builds the service's HTTP client, posts JSON bodies
 * and turns replies into values or a GatewayError, and it checks each piece of a pairing. Typed
 * pair codes are normalized by `normalize_pair_code` (whitespace and hyphens dropped, letters
 * upper-cased), judged by `is_pair_code` and shown in groups of four by `grouped_pair_code`.
 * `read_poll_answer` requires more fields once the status is claimed. `openable_url` checks a text
 * through curl's URL parser and then byte by byte.
 */
#include "wallet/account.hpp"

#include <algorithm>
#include <cctype>
#include <array>
#include <clocale>
#include <cwctype>
#include <limits>
#include <utility>

#include <curl/curl.h>

#include "gateway/error_mapping.hpp"
#include "gateway/headers.hpp"
#include "util/text.hpp"

namespace velmora::wallet {
namespace {

// Twenty-three letters (no I, L or O) and the digits 2 to 9, 31 symbols in all. `is_pair_code`
// accepts only these, so lower case must be normalized first.
constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
// Twelve symbols, which grouped_pair_code shows as three groups of four.
constexpr std::size_t kCodeLength = 12;
// The upper bound on a nonce's length in bytes, checked by nonce_shape_ok.
constexpr std::size_t kMaxNonceLength = 512;

GatewayError poll_shape_error() {
  return GatewayError::unexpected_shape("chat service poll response has an unexpected shape");
}

/// The member as a string when the answer is an object holding one.
const std::string* string_member(const util::Json& answer, std::string_view name) {
  if (!answer.is_object()) return nullptr;
  auto it = answer.find(name);
  if (it == answer.end() || !it->is_string()) return nullptr;
  // The pointer points into `answer` and is valid only while `answer` lives and is unchanged.
  return it->get_ptr<const std::string*>();
}

std::optional<std::int64_t> int64_member(const util::Json& answer, std::string_view name) {
  if (!answer.is_object()) return std::nullopt;
  auto it = answer.find(name);
  if (it == answer.end()) return std::nullopt;
  // The library reads a non-negative integer as unsigned, so that case is checked against the
  // int64 range first. Values above that range, floats (even 5.0) and all other types give
  // nullopt.
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

/// Upper-case forms longer than one character (the unconditional special
/// casings of the Unicode character database).
struct SpecialUpper {
  char32_t code_point;
  const char* upper;
};
// Must stay sorted by code point, because append_upper finds entries with lower_bound.
constexpr SpecialUpper kSpecialUpper[] = {
    {0x00DF, "\x53\x53"}, {0x0149, "\xCA\xBC\x4E"}, {0x01F0, "\x4A\xCC\x8C"}, {0x0390, "\xCE\x99\xCC\x88\xCC\x81"},
    {0x03B0, "\xCE\xA5\xCC\x88\xCC\x81"}, {0x0587, "\xD4\xB5\xD5\x92"}, {0x1E96, "\x48\xCC\xB1"}, {0x1E97, "\x54\xCC\x88"},
    {0x1E98, "\x57\xCC\x8A"}, {0x1E99, "\x59\xCC\x8A"}, {0x1E9A, "\x41\xCA\xBE"}, {0x1F50, "\xCE\xA5\xCC\x93"},
    {0x1F52, "\xCE\xA5\xCC\x93\xCC\x80"}, {0x1F54, "\xCE\xA5\xCC\x93\xCC\x81"}, {0x1F56, "\xCE\xA5\xCC\x93\xCD\x82"}, {0x1F80, "\xE1\xBC\x88\xCE\x99"},
    {0x1F81, "\xE1\xBC\x89\xCE\x99"}, {0x1F82, "\xE1\xBC\x8A\xCE\x99"}, {0x1F83, "\xE1\xBC\x8B\xCE\x99"}, {0x1F84, "\xE1\xBC\x8C\xCE\x99"},
    {0x1F85, "\xE1\xBC\x8D\xCE\x99"}, {0x1F86, "\xE1\xBC\x8E\xCE\x99"}, {0x1F87, "\xE1\xBC\x8F\xCE\x99"}, {0x1F88, "\xE1\xBC\x88\xCE\x99"},
    {0x1F89, "\xE1\xBC\x89\xCE\x99"}, {0x1F8A, "\xE1\xBC\x8A\xCE\x99"}, {0x1F8B, "\xE1\xBC\x8B\xCE\x99"}, {0x1F8C, "\xE1\xBC\x8C\xCE\x99"},
    {0x1F8D, "\xE1\xBC\x8D\xCE\x99"}, {0x1F8E, "\xE1\xBC\x8E\xCE\x99"}, {0x1F8F, "\xE1\xBC\x8F\xCE\x99"}, {0x1F90, "\xE1\xBC\xA8\xCE\x99"},
    {0x1F91, "\xE1\xBC\xA9\xCE\x99"}, {0x1F92, "\xE1\xBC\xAA\xCE\x99"}, {0x1F93, "\xE1\xBC\xAB\xCE\x99"}, {0x1F94, "\xE1\xBC\xAC\xCE\x99"},
    {0x1F95, "\xE1\xBC\xAD\xCE\x99"}, {0x1F96, "\xE1\xBC\xAE\xCE\x99"}, {0x1F97, "\xE1\xBC\xAF\xCE\x99"}, {0x1F98, "\xE1\xBC\xA8\xCE\x99"},
    {0x1F99, "\xE1\xBC\xA9\xCE\x99"}, {0x1F9A, "\xE1\xBC\xAA\xCE\x99"}, {0x1F9B, "\xE1\xBC\xAB\xCE\x99"}, {0x1F9C, "\xE1\xBC\xAC\xCE\x99"},
    {0x1F9D, "\xE1\xBC\xAD\xCE\x99"}, {0x1F9E, "\xE1\xBC\xAE\xCE\x99"}, {0x1F9F, "\xE1\xBC\xAF\xCE\x99"}, {0x1FA0, "\xE1\xBD\xA8\xCE\x99"},
    {0x1FA1, "\xE1\xBD\xA9\xCE\x99"}, {0x1FA2, "\xE1\xBD\xAA\xCE\x99"}, {0x1FA3, "\xE1\xBD\xAB\xCE\x99"}, {0x1FA4, "\xE1\xBD\xAC\xCE\x99"},
    {0x1FA5, "\xE1\xBD\xAD\xCE\x99"}, {0x1FA6, "\xE1\xBD\xAE\xCE\x99"}, {0x1FA7, "\xE1\xBD\xAF\xCE\x99"}, {0x1FA8, "\xE1\xBD\xA8\xCE\x99"},
    {0x1FA9, "\xE1\xBD\xA9\xCE\x99"}, {0x1FAA, "\xE1\xBD\xAA\xCE\x99"}, {0x1FAB, "\xE1\xBD\xAB\xCE\x99"}, {0x1FAC, "\xE1\xBD\xAC\xCE\x99"},
    {0x1FAD, "\xE1\xBD\xAD\xCE\x99"}, {0x1FAE, "\xE1\xBD\xAE\xCE\x99"}, {0x1FAF, "\xE1\xBD\xAF\xCE\x99"}, {0x1FB2, "\xE1\xBE\xBA\xCE\x99"},
    {0x1FB3, "\xCE\x91\xCE\x99"}, {0x1FB4, "\xCE\x86\xCE\x99"}, {0x1FB6, "\xCE\x91\xCD\x82"}, {0x1FB7, "\xCE\x91\xCD\x82\xCE\x99"},
    {0x1FBC, "\xCE\x91\xCE\x99"}, {0x1FC2, "\xE1\xBF\x8A\xCE\x99"}, {0x1FC3, "\xCE\x97\xCE\x99"}, {0x1FC4, "\xCE\x89\xCE\x99"},
    {0x1FC6, "\xCE\x97\xCD\x82"}, {0x1FC7, "\xCE\x97\xCD\x82\xCE\x99"}, {0x1FCC, "\xCE\x97\xCE\x99"}, {0x1FD2, "\xCE\x99\xCC\x88\xCC\x80"},
    {0x1FD3, "\xCE\x99\xCC\x88\xCC\x81"}, {0x1FD6, "\xCE\x99\xCD\x82"}, {0x1FD7, "\xCE\x99\xCC\x88\xCD\x82"}, {0x1FE2, "\xCE\xA5\xCC\x88\xCC\x80"},
    {0x1FE3, "\xCE\xA5\xCC\x88\xCC\x81"}, {0x1FE4, "\xCE\xA1\xCC\x93"}, {0x1FE6, "\xCE\xA5\xCD\x82"}, {0x1FE7, "\xCE\xA5\xCC\x88\xCD\x82"},
    {0x1FF2, "\xE1\xBF\xBA\xCE\x99"}, {0x1FF3, "\xCE\xA9\xCE\x99"}, {0x1FF4, "\xCE\x8F\xCE\x99"}, {0x1FF6, "\xCE\xA9\xCD\x82"},
    {0x1FF7, "\xCE\xA9\xCD\x82\xCE\x99"}, {0x1FFC, "\xCE\xA9\xCE\x99"}, {0xFB00, "\x46\x46"}, {0xFB01, "\x46\x49"},
    {0xFB02, "\x46\x4C"}, {0xFB03, "\x46\x46\x49"}, {0xFB04, "\x46\x46\x4C"}, {0xFB05, "\x53\x54"},
    {0xFB06, "\x53\x54"}, {0xFB13, "\xD5\x84\xD5\x86"}, {0xFB14, "\xD5\x84\xD4\xB5"}, {0xFB15, "\xD5\x84\xD4\xBB"},
    {0xFB16, "\xD5\x8E\xD5\x86"}, {0xFB17, "\xD5\x84\xD4\xBD"},
};

/// The upper case of one code point: a special casing, else the simple
/// mapping of the C.UTF-8 character tables.
void append_upper(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
    return;
  }
  auto special = std::lower_bound(std::begin(kSpecialUpper), std::end(kSpecialUpper), c,
                                  [](const SpecialUpper& s, char32_t v) { return s.code_point < v; });
  if (special != std::end(kSpecialUpper) && special->code_point == c) {
    out += special->upper;
    return;
  }
  // Made once, on the first call, as a function-local static. If the locale cannot be made, the
  // code point is appended unchanged.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  char32_t upper = c;
  if (utf8 != static_cast<locale_t>(nullptr)) upper = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8));
  util::append_utf8(out, upper);
}

}  // namespace

std::expected<AccountState, GatewayError> make_account_state() {
  // Both the connect limit and the read limit are kChatLimit; a build failure becomes an internal
  // error that carries the client's message.
  auto client = gateway::HttpClient::create(gateway::HttpLimits{.connect = kChatLimit, .read = kChatLimit});
  if (!client) return std::unexpected(GatewayError::internal("failed to build http client: " + client.error()));
  return AccountState{std::move(*client)};
}

std::expected<std::string, GatewayError> normalize_chat_base_url(std::string_view text) {
  std::string_view base = util::trim(text);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (base.empty()) return std::unexpected(GatewayError::invalid_request("chatBaseUrl is required"));
  return std::string(base);
}

std::expected<util::Json, GatewayError> post_chat_json(const gateway::HttpClient& client, const std::string& url,
                                                       const nlohmann::json& body) {
  gateway::HttpRequest request{.method = gateway::HttpMethod::Post,
                               .url = url,
                               .headers = {{"Content-Type", "application/json"}},
                               .body = body.dump(),
                               .total_limit = kChatLimit};
  auto response = client.perform(request);
  if (!response) return std::unexpected(GatewayError::unreachable(response.error().message));
  // The body is decoded by its content type before the status is looked at, so error replies are
  // also mapped from decoded text.
  std::string text = gateway::decode_body(response->body, gateway::first_header(response->headers, "content-type"));
  if (response->status < 200 || response->status > 299) {
    // No quota headers are passed; the mapping sees only the status and the text.
    return std::unexpected(gateway::map_error_response(response->status, QuotaHeaders{}, text));
  }
  // The trimmed text is parsed; a parse error names only the fault, so the reply's content never
  // reaches the message.
  auto value = util::parse_json(util::trim(text));
  if (!value) return std::unexpected(GatewayError::unexpected_shape("malformed JSON response: " + value.error()));
  return std::move(*value);
}

std::expected<std::string, GatewayError> required_str_field(const util::Json& answer, std::string_view name) {
  if (const std::string* value = string_member(answer, name)) return *value;
  return std::unexpected(GatewayError::unexpected_shape("chat service response is missing string field '" +
                                                        std::string(name) + "'"));
}

std::expected<std::int64_t, GatewayError> required_expires_at(const util::Json& answer) {
  if (auto value = int64_member(answer, "expiresAt")) return *value;
  return std::unexpected(
      GatewayError::unexpected_shape("chat service response is missing integer field 'expiresAt'"));
}

// The address and nonce are inserted as given; a nonce that passes nonce_shape_ok holds no line
// break, so it cannot add lines to the text.
std::string pairing_message(std::string_view address, std::string_view nonce) {
  std::string message = "Velmora Desktop wants to pair with your Velmora identity.\n\nAddress: ";
  message += address;
  message += "\nNonce: ";
  message += nonce;
  message += "\n\nOnly sign this message if it was requested by Velmora Desktop.";
  return message;
}

bool nonce_shape_ok(std::string_view nonce) {
  if (nonce.empty() || nonce.size() > kMaxNonceLength) return false;
  // Only ASCII letters, digits, '-', '.' and '_' pass; a byte of a non-ASCII character fails every
  // test. Example: "ab-12.x_" passes and "a b" does not.
  return std::all_of(nonce.begin(), nonce.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

bool is_pair_code(std::string_view code) {
  return code.size() == kCodeLength &&
         std::all_of(code.begin(), code.end(), [](char c) { return kCodeAlphabet.find(c) != std::string_view::npos; });
}

std::string grouped_pair_code(std::string_view code) {
  std::string grouped;
  for (std::size_t i = 0; i < code.size(); ++i) {
    // Puts a hyphen before every fourth symbol after the first, so "ABCDEFGHJKMN" becomes
    // "ABCD-EFGH-JKMN"; a length that is not a multiple of four leaves a short last group.
    if (i > 0 && i % 4 == 0) grouped.push_back('-');
    grouped.push_back(code[i]);
  }
  return grouped;
}

std::string normalize_pair_code(std::string_view typed) {
  std::string out;
  while (!typed.empty()) {
    std::size_t length = 0;
    auto c = util::decode_utf8(typed, length);
    if (!c) {
      // Not UTF-8 (the argument reader only hands out valid text): kept as it is.
      out.push_back(typed.front());
      typed.remove_prefix(1);
      continue;
    }
    typed.remove_prefix(length);
    // Example: " abcd-efgh jkmn " becomes "ABCDEFGHJKMN". A special casing may turn one code point
    // into several, so the result can be longer than what was typed; is_pair_code then decides
    // whether it is a code.
    if (util::is_white_space(*c) || *c == U'-') continue;
    append_upper(out, *c);
  }
  return out;
}

std::expected<PollAnswer, GatewayError> read_poll_answer(const util::Json& answer) {
  const std::string* status = string_member(answer, "status");
  if (status == nullptr) return std::unexpected(poll_shape_error());
  PollAnswer poll{.status = *status};
  // "pending" and "unknown" carry only the status; any status other than these and "claimed" is a
  // shape error.
  if (*status == "pending" || *status == "unknown") return poll;
  if (*status != "claimed") return std::unexpected(poll_shape_error());
  const std::string* token = string_member(answer, "token");
  const std::string* user_id = string_member(answer, "userId");
  const std::string* wallet = string_member(answer, "wallet");
  auto expires_at = int64_member(answer, "expiresAt");
  // A claimed answer needs all four fields, with expiresAt an integer within int64; one missing or
  // mistyped field fails the whole answer.
  if (token == nullptr || user_id == nullptr || wallet == nullptr || !expires_at) {
    return std::unexpected(poll_shape_error());
  }
  poll.token = *token;
  poll.user_id = *user_id;
  poll.wallet = *wallet;
  poll.expires_at = *expires_at;
  return poll;
}

bool openable_url(std::string_view text) {
  std::string url(text);
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  // CURLU_NON_SUPPORT_SCHEME lets curl parse any scheme, so the http/https test below decides, not
  // curl's own list of schemes.
  bool ok = curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  char* scheme = nullptr;
  char* host = nullptr;
  if (ok) ok = curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme != nullptr;
  if (ok) {
    std::string_view s(scheme);
    ok = s == "http" || s == "https";  // curl gives the scheme in lower case
  }
  if (ok) ok = curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr && host[0] != '\0';
  // Freed on every path, whether or not the lookups succeeded.
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(parsed);
  // The text itself is what gets opened: it must start with the scheme
  // (curl would otherwise guess one) and hold nothing the desktop could split.
  if (ok) {
    std::string lowered = url.substr(0, 8);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::size_t authority = lowered.starts_with("http://") ? 7 : lowered.starts_with("https://") ? 8 : 0;
    // The host follows at once: "http:///x" is not read as a host named x.
    ok = authority != 0 && url.size() > authority && url[authority] != '/' && url[authority] != '\\';
  }
  // Refuses space, every control byte and DEL anywhere in the text; bytes of 0x80 and above pass,
  // since c is unsigned.
  if (ok) ok = std::none_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; });
  return ok;
}

}  // namespace velmora::wallet
