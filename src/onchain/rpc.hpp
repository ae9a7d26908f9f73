#pragma once
// The chain provider: a JSON-RPC client for one endpoint, built per command
// and never cached, with the poll interval the receipt wait uses.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/amount.hpp"
#include "gateway/http.hpp"
#include "util/json.hpp"

namespace velmora::onchain {

/// 250 ms for an endpoint on this machine, 7 s for any other.
inline constexpr std::chrono::milliseconds kLocalPollInterval{250};
inline constexpr std::chrono::milliseconds kRemotePollInterval{7000};

/// Why a JSON-RPC call gave no result.
struct RpcFailure {
  std::string description;
  /// The call was answered with a JSON-RPC error object in a 2xx answer, by
  /// the node or by a front speaking for it: only the object's code and words
  /// can tell whether the node read the call and did not act on it (a front
  /// that gave up waiting may have passed it on). Anything else (the
  /// transport, a time-out, a status outside 2xx whatever its body, an answer
  /// that is not JSON-RPC) leaves open whether the node acted on it.
  bool refused = false;
  /// The error object's message where the answer carried one; else empty.
  std::string node_message;
  /// The error object's code where the answer carried an integer one.
  std::optional<std::int64_t> code;
};

/// How a call is sent.
enum class Sending : std::uint8_t {
  /// On the provider's pooled connections; a request may go out again where a
  /// reused connection died unanswered, and redirects are followed.
  Pooled,
  /// At most once (gateway::HttpRequest::send_once): for a call that acts.
  Once,
};

class ChainProvider {
 public:
  ChainProvider(std::string url, bool local, std::shared_ptr<gateway::HttpClient> http)
      : url_(std::move(url)), local_(local), http_(std::move(http)) {}

  const std::string& url() const { return url_; }
  bool local() const { return local_; }
  std::chrono::milliseconds poll_interval() const { return local_ ? kLocalPollInterval : kRemotePollInterval; }

  /// One JSON-RPC call: the `result` member, or a description of what went
  /// wrong (the transport, an HTTP status, the node's error object, an
  /// answer that is not JSON-RPC).
  /// `limit` shortens the request's own time limit (a wait with a deadline).
  std::expected<util::Json, std::string> request(std::string_view method, util::Json params,
                                                 std::optional<std::chrono::milliseconds> limit = std::nullopt) const;
  /// `request`, telling a refusal by the node from every other failure.
  std::expected<util::Json, RpcFailure> call(std::string_view method, util::Json params,
                                             std::optional<std::chrono::milliseconds> limit = std::nullopt,
                                             Sending sending = Sending::Pooled) const;

  std::expected<std::uint64_t, std::string> chain_id() const;

 private:
  std::string url_;
  bool local_;
  std::shared_ptr<gateway::HttpClient> http_;
};

/// Reads one call's answer: its HTTP status and body.
std::expected<util::Json, RpcFailure> read_rpc_answer(std::uint16_t status, std::string_view body);

/// Reads a JSON-RPC quantity ("0x" and hex digits, no more than 256 bits).
std::expected<crypto::U256, std::string> parse_quantity(const util::Json& value);
/// A quantity that must fit in 64 bits.
std::expected<std::uint64_t, std::string> parse_quantity_u64(const util::Json& value);
/// Reads JSON-RPC data ("0x" and an even number of hex digits).
std::expected<std::vector<std::uint8_t>, std::string> parse_data(const util::Json& value);
/// Writes a quantity: "0x" and hex digits without leading zeros ("0x0" for zero).
std::string quantity_text(const crypto::U256& value);

}  // namespace velmora::onchain
