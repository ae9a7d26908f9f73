#pragma once
// The handle through which the program talks to the gateway: the request and
// stream HTTP clients, the base URL, the response cache shared by all copies
// of the handle, and the times to live of the cached reads. Copies are cheap
// and share everything; a client made anew has a cache of its own.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "gateway/auth.hpp"
#include "gateway/cache.hpp"
#include "gateway/credit_info.hpp"
#include "gateway/error.hpp"
#include "gateway/headers.hpp"
#include "gateway/http.hpp"
#include "platform/clock.hpp"
#include "util/json.hpp"

namespace velmora::gateway {

/// The times to live of the twelve cached reads.
struct CacheLifetimes {
  std::chrono::milliseconds status{std::chrono::seconds(10)};
  std::chrono::milliseconds stats{std::chrono::seconds(15)};
  std::chrono::milliseconds economics{std::chrono::seconds(60)};
  std::chrono::milliseconds nodes{std::chrono::seconds(30)};
  std::chrono::milliseconds models{std::chrono::seconds(30)};
  std::chrono::milliseconds recent_jobs{std::chrono::seconds(15)};
  std::chrono::milliseconds job{std::chrono::seconds(15)};
  std::chrono::milliseconds usage{std::chrono::seconds(15)};
  std::chrono::milliseconds operator_overview{std::chrono::seconds(5)};
  std::chrono::milliseconds my_jobs{std::chrono::seconds(5)};
  std::chrono::milliseconds job_dispute{std::chrono::seconds(15)};
  std::chrono::milliseconds arbitration_case{std::chrono::seconds(15)};
};

/// A request ready to send on one of the client's HTTP clients, or the reason
/// it could not be prepared (a URL without scheme or host, a header value
/// with a control byte).
struct PreparedRequest {
  std::shared_ptr<HttpClient> client;
  std::expected<HttpRequest, std::string> request;
};

class GatewayClient {
 public:
  /// Limits of the request client: connect and read 5 s, and 5 s in all per request.
  static constexpr std::chrono::milliseconds kRequestLimit{5000};
  /// Keepalive of the stream client, which has no read limit: a stream may
  /// stay silent while the model works, but a connection whose peer vanished
  /// without a word (a suspend, a network change) would otherwise hold the
  /// stream for ever. With the kernel's 9 probes it fails after about 3¼ min.
  static constexpr TcpKeepalive kStreamKeepalive{.idle = std::chrono::seconds{60},
                                                 .interval = std::chrono::seconds{15}};

  /// `base_url` is trimmed and loses every trailing '/'; blank means the
  /// default gateway. `clock` times the cache (null: the steady clock).
  static std::expected<GatewayClient, GatewayError> create(std::string_view base_url,
                                                           std::shared_ptr<const platform::Clock> clock = nullptr);

  const std::string& base_url() const { return *base_url_; }
  GatewayCache& cache() const { return *cache_; }
  const CacheLifetimes& lifetimes() const { return lifetimes_; }

  /// On the request client (`request_client`) with its 5 s total limit, or on
  /// the stream client without one.
  PreparedRequest build_request(HttpMethod method, std::string_view path, const GatewayAuth& auth,
                                const std::optional<util::Json>& body, bool request_client) const;

  /// One JSON exchange: the value of a 2xx answer and its headers, or the error.
  /// With `reject_repeated_members`, an answer object that gives a member
  /// twice fails as an unexpected shape ("duplicate field `x`") instead of
  /// keeping the last value.
  std::expected<std::pair<util::Json, HeaderMap>, GatewayError> send_json(HttpMethod method, std::string_view path,
                                                                          const GatewayAuth& auth,
                                                                          const std::optional<util::Json>& body,
                                                                          bool retry,
                                                                          bool reject_repeated_members = false) const;

  /// GET path through the cache under `key` for `ttl`, with retry.
  std::expected<util::Json, GatewayError> cached_get(const std::string& key, std::chrono::milliseconds ttl,
                                                     std::string_view path, const GatewayAuth& auth) const;

  /// The gateway's chain and contracts; never cached.
  std::expected<CreditInfo, GatewayError> credit_info() const;

 private:
  GatewayClient() = default;
  std::shared_ptr<HttpClient> http_;
  std::shared_ptr<HttpClient> stream_http_;
  std::shared_ptr<const std::string> base_url_;
  std::shared_ptr<GatewayCache> cache_;
  CacheLifetimes lifetimes_;
};

/// `text` percent-encoded as one path segment: everything but ASCII letters,
/// digits, '-', '_' and '~' is escaped (dots too, so "." and ".." stay
/// names), so an id from outside can never reach another endpoint.
std::string path_segment(std::string_view text);

/// The base URL and the path joined with exactly one '/'.
std::string join_url(std::string_view base, std::string_view path);

/// Sends a prepared request once, and once more at once when `retry` is on and
/// the first try failed before the response head or answered 500 or more.
std::expected<HttpResponse, GatewayError> send_with_retry(const PreparedRequest& prepared, bool retry);

/// A transport failure as an unreachable error with its description.
GatewayError to_unreachable(const TransportError& error);

}  // namespace velmora::gateway
