#pragma once
// A scriptable HTTP peer for tests of code that talks to the gateway (or any
// other JSON service): plain http on 127.0.0.1, an ephemeral port, answers
// queued per method and target, every request logged.
//
// Threads: every connection gets a thread of its own, so any number of hanging
// or slow answers never delays another request. Each connection carries one
// request and is then closed ("Connection: close"): a client never reuses one,
// so a cut connection is never silently retried by libcurl on a fresh one, and
// the log shows exactly the requests the client sent.
//
// Answers carry exactly the scripted bytes: no compression (a request's
// Accept-Encoding is logged but ignored), no Content-Type unless scripted. The
// fake adds only the framing headers (Content-Length or Transfer-Encoding,
// Connection).
//
// Requests are read by cpp-httplib 0.11.4, which shapes what the log can show:
// bodies and targets are logged byte for byte, but header values lose their
// trailing spaces and tabs and have %XX sequences decoded, and a header with an
// empty value is dropped. Methods other than GET, HEAD, POST, PUT, PATCH,
// DELETE and OPTIONS, targets holding a second '?', and targets or header
// lines over 8192 bytes get a 400 or 414 from the library and are not logged.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::testing {

struct FakeResponse {
  enum class Cut {
    None,
    BeforeHead,  // close the connection without writing anything: the client sees no response at all
    MidBody,     // write the head and then close before the body is complete (see below)
  };

  int status = 200;
  /// Sent as given, in any order the server picks; a name may repeat (several
  /// set-cookie). Values are bytes: spaces, an empty value, non-ASCII bytes all
  /// go out unchanged. Framing headers (content-length, transfer-encoding,
  /// connection) and CR, LF or NUL anywhere are refused by `FakeGateway::on`.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  /// Wait before answering (before the head is written).
  std::chrono::milliseconds delay{0};
  /// Answer nothing until `FakeGateway::release_hangs()` or the fake's
  /// destruction; then answer as scripted.
  bool hang = false;
  /// MidBody without chunks: the head announces a Content-Length
  /// `kMidBodyMissing` bytes larger than `body`, the whole `body` is sent, then
  /// the connection closes (libcurl: CURLE_PARTIAL_FILE after the status).
  /// MidBody with chunks: every chunk is sent, then the connection closes
  /// without the final empty chunk (libcurl: CURLE_PARTIAL_FILE as well).
  Cut cut = Cut::None;
  /// When non-empty (and `body` empty), the body is sent with chunked transfer
  /// encoding: each piece after its own delay, written as it comes. An empty
  /// piece sends nothing (its delay still applies).
  std::vector<std::pair<std::chrono::milliseconds, std::string>> chunks;

  static constexpr std::size_t kMidBodyMissing = 1000;
};

/// `status` with `body` and content-type application/json.
FakeResponse json_response(int status, std::string body);

/// A 200 event stream (content-type text/event-stream), one chunk per piece,
/// each sent `gap` after the one before (the first at once).
FakeResponse event_stream(std::vector<std::string> pieces,
                          std::chrono::milliseconds gap = std::chrono::milliseconds{0});

struct LoggedRequest {
  std::string method;
  std::string target;  // path and query exactly as received
  std::string body;    // raw bytes
  /// Names lower-cased, in name order (values of one name in arrival order).
  std::vector<std::pair<std::string, std::string>> headers;

  /// The first value of a header (`name` lower-case), if sent.
  std::optional<std::string> header(std::string_view name) const;
  /// How many times a header (`name` lower-case) was sent.
  std::size_t header_count(std::string_view name) const;
};

class FakeGateway {
 public:
  /// Listening when the constructor returns; throws std::runtime_error if it
  /// cannot bind.
  FakeGateway();
  /// Releases hangs, skips pending delays, closes unfinished streams, stops
  /// and joins every thread.
  ~FakeGateway();
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  std::string url() const;  // "http://127.0.0.1:<port>", no trailing slash
  std::uint16_t port() const;

  /// Scripts `method` + `target` (path with query, compared exactly; method in
  /// upper case, HEAD separate from GET), replacing any earlier script for it.
  /// Each request takes the next answer; the last one stays and answers every
  /// later request. An empty list removes the script. A target with no script
  /// answers 404 {"error":{"type":"not_found","message":"no route"}}.
  /// Throws std::invalid_argument for an answer the fake cannot send as asked.
  void on(std::string method, std::string target, std::vector<FakeResponse> answers);

  /// Every request so far, in arrival order (arrival: the head and body were
  /// read, before any delay or hang).
  std::vector<LoggedRequest> requests() const;
  std::size_t count(std::string_view method, std::string_view target) const;

  /// Blocks until `n` requests for `method` + `target` have arrived (not
  /// necessarily been answered), at most 20 s; false on timeout.
  bool wait_for_requests(std::string_view method, std::string_view target, std::size_t n);

  /// Lets every request hanging now answer. Later hanging answers hang again.
  void release_hangs();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// "http://127.0.0.1:<port>" of a port that was bound and closed again:
/// nothing listens there, so a connection is refused.
std::string closed_port_url();

}  // namespace velmora::testing
