/*
 * Builds and sends the gateway's HTTP requests. create makes two HTTP clients, one with a read
 * limit for ordinary requests and one without it (with keepalive) for streams, and fixes the base
 * URL and shared cache. build_request puts together the URL, the credential header and the JSON
 * body for the chosen client, send_with_retry performs the request with at most one retry,
 * send_json decodes and maps the answer, and cached_get routes send_json through GatewayCache.
 */
#include "gateway/client.hpp"

#include "gateway/credit_info.hpp"
#include "gateway/error_mapping.hpp"
#include <cctype>

#include "util/build_settings.hpp"
#include "util/text.hpp"

namespace velmora::gateway {

std::string GatewayAuth::cache_key() const {
  if (kind_ == Kind::None) return "none";
  char digits[17];
  // Zero-padded to 16 lower-case hex digits, e.g. a hash of 0xabc gives "0000000000000abc".
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(fnv1a_64(token_.view())));
  return std::string(kind_ == Kind::Cookie ? "cookie:" : "bearer:") + digits;
}

std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : bytes) {
    // Each byte is XORed in and then multiplied by the FNV prime, wrapping modulo 2^64.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

namespace {
std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}
}  // namespace

// Keeps ASCII letters, digits and `-_~` and percent-encodes every other byte in upper-case hex,
// e.g. "a b/é" becomes "a%20b%2F%C3%A9".
std::string path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // The `c < 0x80` test keeps a locale's idea of letters among high bytes out of the unencoded
    // set.
    if (std::isalnum(c) != 0 && c < 0x80) {
      out += ch;
    } else if (c == '-' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string join_url(std::string_view base, std::string_view path) {
  base = without_trailing_slashes(base);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string url(base);
  url += '/';
  url += path;
  return url;
}

std::expected<GatewayClient, GatewayError> GatewayClient::create(std::string_view base_url,
                                                                 std::shared_ptr<const platform::Clock> clock) {
  GatewayClient client;
  auto http = HttpClient::create(HttpLimits{.connect = kRequestLimit, .read = kRequestLimit});
  if (!http) return std::unexpected(GatewayError::internal("failed to build http client: " + http.error()));
  auto stream = HttpClient::create(
      HttpLimits{.connect = kRequestLimit, .read = std::nullopt, .keepalive = kStreamKeepalive});
  if (!stream) return std::unexpected(GatewayError::internal("failed to build stream http client: " + stream.error()));
  client.http_ = std::move(*http);
  client.stream_http_ = std::move(*stream);
  std::string_view trimmed = util::trim(base_url);
  // A blank base URL falls back to the build's default; otherwise trailing slashes are cut, so
  // join_url never doubles them.
  client.base_url_ = std::make_shared<const std::string>(
      trimmed.empty() ? build_settings::default_gateway_url() : without_trailing_slashes(trimmed));
  // Held through a shared pointer, so every copy of the client shares one cache.
  client.cache_ = std::make_shared<GatewayCache>(std::move(clock));
  return client;
}

PreparedRequest GatewayClient::build_request(HttpMethod method, std::string_view path, const GatewayAuth& auth,
                                             const std::optional<util::Json>& body, bool request_client) const {
  PreparedRequest prepared{request_client ? http_ : stream_http_, HttpRequest{}};
  HttpRequest& request = *prepared.request;
  request.method = method;
  request.url = join_url(*base_url_, path);
  if (!absolute_url_with_host(request.url)) {
    prepared.request = std::unexpected(std::string("not an absolute URL with a host"));
    return prepared;
  }
  // Only the request client gets a total limit; streams run for as long as data keeps arriving.
  if (request_client) request.total_limit = kRequestLimit;
  switch (auth.kind()) {
    case GatewayAuth::Kind::None: break;
    case GatewayAuth::Kind::Cookie:
      request.headers.emplace_back("Cookie", "velm_session=" + std::string(auth.token().view()));
      break;
    case GatewayAuth::Kind::Bearer:
      request.headers.emplace_back("Authorization", "Bearer " + std::string(auth.token().view()));
      break;
  }
  if (body) {
    request.body = util::json_text(*body);
    request.headers.emplace_back("Content-Type", "application/json");
  }
  // No header value may carry a control byte: outside text must never be able
  // to end a header and start another.
  for (const auto& [name, value] : request.headers) {
    if (!header_value_allowed(value)) {
      prepared.request = std::unexpected(std::string("a header value holds a control character"));
      return prepared;
    }
  }
  return prepared;
}

GatewayError to_unreachable(const TransportError& error) { return GatewayError::unreachable(error.message); }

// Cases: a response below 500, or any response when retry is off, is returned; a 5xx with retry,
// or a transport failure before the head, is sent once more; the second result is returned as it
// is, even a 5xx.
std::expected<HttpResponse, GatewayError> send_with_retry(const PreparedRequest& prepared, bool retry) {
  if (!prepared.request || !prepared.client) {
    return std::unexpected(GatewayError::internal("request builder cannot be cloned for retry"));
  }
  auto first = prepared.client->perform(*prepared.request);
  if (first) {
    if (!(retry && first->status >= 500)) return std::move(*first);
  } else if (!retry || first.error().head_received) {
    // A body cut after the head is not retried: the request was answered.
    return std::unexpected(to_unreachable(first.error()));
  }
  auto second = prepared.client->perform(*prepared.request);
  if (!second) return std::unexpected(to_unreachable(second.error()));
  return std::move(*second);
}

std::expected<std::pair<util::Json, HeaderMap>, GatewayError> GatewayClient::send_json(
    HttpMethod method, std::string_view path, const GatewayAuth& auth, const std::optional<util::Json>& body,
    bool retry, bool reject_repeated_members) const {
  auto response = send_with_retry(build_request(method, path, auth, body, true), retry);
  if (!response) return std::unexpected(std::move(response.error()));
  std::string text = decode_body(response->body, first_header(response->headers, "content-type"));
  // Non-2xx statuses are mapped using the quota headers and the decoded body text.
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(map_error_response(response->status, parse_quota_headers(response->headers), text));
  }
  std::string_view trimmed = util::trim(text);
  auto value = util::parse_json(trimmed);
  if (!value) return std::unexpected(GatewayError::unexpected_shape("malformed JSON response: " + value.error()));
  if (reject_repeated_members) {
    // Checked on the raw text, so a member named twice at the top level is rejected whatever value
    // parsing kept.
    if (auto repeated = util::repeated_top_level_member(trimmed)) {
      return std::unexpected(
          GatewayError::unexpected_shape("unexpected response shape: duplicate field `" + *repeated + "`"));
    }
  }
  return std::pair{std::move(*value), std::move(response->headers)};
}

std::expected<util::Json, GatewayError> GatewayClient::cached_get(const std::string& key, std::chrono::milliseconds ttl,
                                                                  std::string_view path, const GatewayAuth& auth) const {
  // The key is used as given; the caller must make it distinct for each path and credential. Only
  // a successful body is cached, and the response headers are dropped.
  return cache_->cached_fetch(key, ttl, [&]() -> GatewayCache::Outcome {
    auto answer = send_json(HttpMethod::Get, path, auth, std::nullopt, true);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return std::move(answer->first);
  });
}

}  // namespace velmora::gateway

namespace velmora::gateway {

std::expected<CreditInfo, GatewayError> GatewayClient::credit_info() const {
  // Sent without a credential and retried once on a transport failure before the head or a 5xx;
  // the body's shape is checked by read_checked.
  auto answer = send_json(HttpMethod::Get, "/v1/credit/info", GatewayAuth::none(), std::nullopt, true);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_checked<CreditInfo>(answer->first);
}

}  // namespace velmora::gateway
