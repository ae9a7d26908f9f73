#pragma once
// The HTTP client under the gateway client: libcurl easy transfers, limited to
// http and https, TLS verification on. A transfer blocks its thread (a pool
// thread, see util/runtime.hpp) and always ends within its limits.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gateway/headers.hpp"

namespace velmora::gateway {

enum class HttpMethod : std::uint8_t { Get, Post };

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  /// Name and value; values were checked for control bytes when the request was built.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  /// The whole exchange, from connecting until the body has been read.
  std::optional<std::chrono::milliseconds> total_limit;
  /// The request goes out at most once: on a connection opened for it alone and
  /// closed after it, and a redirect is its answer, not followed. On a pooled
  /// connection that dies unanswered, libcurl sends the request again on a new
  /// one, and a redirect sends it again elsewhere: unseen, a second delivery of
  /// a request that acts on the server.
  bool send_once = false;
};

struct HttpResponse {
  std::uint16_t status = 0;
  HeaderMap headers;
  /// The raw body bytes.
  std::string body;
};

struct TransportError {
  std::string message;
  /// The response head had arrived when the transfer failed (the body was cut).
  bool head_received = false;
  /// The status of that head; 0 without one.
  std::uint16_t status = 0;
};

/// TCP keepalive probes: after `idle` without traffic the kernel probes the
/// peer every `interval`, and once its probe count goes unanswered the
/// connection fails as a read error. A live peer answers the probes however
/// long it stays silent itself.
struct TcpKeepalive {
  std::chrono::seconds idle;
  std::chrono::seconds interval;
};

struct HttpLimits {
  std::chrono::milliseconds connect{5000};
  /// The longest wait for the response head and for each further piece of the body.
  std::optional<std::chrono::milliseconds> read;
  /// Keepalive on the client's connections; none: the system's default (off).
  std::optional<TcpKeepalive> keepalive;
};

/// Whom a client talks to, beyond the defaults (http and https, the system's
/// certificate authorities).
struct HttpTrust {
  /// Refuse plain http, also on a redirect.
  bool https_only = false;
  /// A file of certificates to trust instead of the system's; empty: the system's.
  std::string ca_file;
};

class HttpClient {
 public:
  /// The error is libcurl's description.
  static std::expected<std::shared_ptr<HttpClient>, std::string> create(HttpLimits limits, HttpTrust trust = {});
  ~HttpClient();

  std::expected<HttpResponse, TransportError> perform(const HttpRequest& request) const;

  /// A streamed transfer: `on_head` gets the final status and headers once they
  /// have arrived (false ends the transfer), then `on_data` each piece of the
  /// body as it arrives (false ends it). On success the response carries the
  /// status and headers and an empty body. Pieces arrive on the calling thread.
  std::expected<HttpResponse, TransportError> perform_streaming(
      const HttpRequest& request, const std::function<bool(std::uint16_t, const HeaderMap&)>& on_head,
      const std::function<bool(std::string_view)>& on_data) const;

  struct Impl;

 private:
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::expected<HttpResponse, TransportError> transfer(
      const HttpRequest& request, const std::function<bool(std::uint16_t, const HeaderMap&)>* on_head,
      const std::function<bool(std::string_view)>* on_data) const;
  std::unique_ptr<Impl> impl_;
};

/// Whether a header value may be sent: no control byte other than tab, so
/// outside text can never end a header and add another.
bool header_value_allowed(std::string_view value);

/// Whether `url` parses as an absolute URL with a scheme and a host.
bool absolute_url_with_host(const std::string& url);

/// The body as UTF-8 text: decoded by the byte-order mark, else by the charset
/// of `content_type` (UTF-8 when none or unknown); undecodable bytes become U+FFFD.
std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace velmora::gateway
