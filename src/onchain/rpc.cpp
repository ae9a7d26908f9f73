/*
 * Sends JSON-RPC 2.0 requests to a chain endpoint and reads the answers. call builds each request
 * with a process-wide id and posts it under a capped time limit; read_rpc_answer then turns the
 * status and body into a result or an RpcFailure. request keeps only the failure's description.
 * The parse helpers decode the hex quantities and data a node returns, and quantity_text writes
 * quantities in the same form.
 */
#include "onchain/rpc.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

#include <fmt/format.h>

#include "crypto/hex.hpp"
#include "util/text.hpp"

namespace velmora::onchain {
namespace {

using util::Json;

// The chain's requests carry no limit of their own elsewhere; a node that
// stops answering must still not hold a command for ever.
constexpr std::chrono::milliseconds kRequestLimit{60'000};
// How many code points of a body that is not JSON-RPC are quoted in the failure message.
constexpr std::size_t kQuotedBody = 200;

// Shared by all providers and threads; fetch_add gives each request a distinct id without a lock.
std::atomic<std::uint64_t> g_next_id{1};

// Falls back to "unknown" and "no message" when the code or message is missing or of another type;
// {code:-32000, message:"nonce too low"} gives "…error code -32000: nonce too low".
std::string describe_error_object(const Json& error) {
  std::string text = "server returned an error response: error code ";
  text += error.contains("code") && error["code"].is_number_integer() ? std::to_string(error["code"].get<std::int64_t>())
                                                                       : std::string("unknown");
  text += ": ";
  text += error.contains("message") && error["message"].is_string() ? error["message"].get<std::string>()
                                                                     : std::string("no message");
  if (error.contains("data") && !error["data"].is_null()) text += ", data: " + util::json_text(error["data"]);
  return text;
}

}  // namespace

std::expected<Json, std::string> ChainProvider::request(std::string_view method, Json params,
                                                        std::optional<std::chrono::milliseconds> limit) const {
  auto answer = call(method, std::move(params), limit);
  if (!answer) return std::unexpected(std::move(answer.error().description));
  return std::move(*answer);
}

std::expected<Json, RpcFailure> ChainProvider::call(std::string_view method, Json params,
                                                    std::optional<std::chrono::milliseconds> limit,
                                                    Sending sending) const {
  Json body = Json::object();
  body["jsonrpc"] = "2.0";
  body["id"] = g_next_id.fetch_add(1);
  body["method"] = method;
  body["params"] = std::move(params);

  gateway::HttpRequest request;
  request.method = gateway::HttpMethod::Post;
  request.url = url_;
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  request.body = util::json_text(body);
  // A caller's limit can only shorten the 60-second cap: 120 s becomes 60 s, while 5 s stays 5 s.
  request.total_limit = limit ? std::min(*limit, kRequestLimit) : kRequestLimit;
  request.send_once = sending == Sending::Once;
  auto response = http_->perform(request);
  if (!response) return std::unexpected(RpcFailure{"error sending request: " + response.error().message});
  return read_rpc_answer(response->status, response->body);
}

std::expected<Json, RpcFailure> read_rpc_answer(std::uint16_t status, std::string_view body) {
  bool success = status >= 200 && status <= 299;
  auto parsed = util::parse_json(body);
  // A body counts as JSON-RPC only when it is an object with a result or error member; the HTTP
  // status matters only after that test.
  bool rpc_answer = parsed && parsed->is_object() && (parsed->contains("result") || parsed->contains("error"));
  if (!rpc_answer) {
    // Outside 2xx, the message quotes at most 200 code points of the body, so a long page stays
    // bounded.
    if (!success) {
      return std::unexpected(RpcFailure{
          fmt::format("HTTP error {} with body: {}", status, util::first_code_points(body, kQuotedBody))});
    }
    return std::unexpected(RpcFailure{parsed ? std::string("deserialization error: the answer is not a JSON-RPC response")
                                             : "deserialization error: " + parsed.error()});
  }
  // A null error member counts as absent, so {"result":…,"error":null} is a success.
  if (parsed->contains("error") && !(*parsed)["error"].is_null()) {
    const Json& error = (*parsed)["error"];
    if (!error.is_object()) {
      return std::unexpected(RpcFailure{"server returned an error response: " + util::json_text(error)});
    }
    // Outside 2xx the answer may be a front's (a gateway that gave up waiting
    // on the node): its words describe the failure best, but nothing says the
    // node did not act on the call.
    RpcFailure failure{describe_error_object(error), success};
    // The node's message and integer code are kept apart and stay unset when missing or of another
    // type, so callers can test them without parsing the description.
    if (error.contains("message") && error["message"].is_string()) {
      failure.node_message = error["message"].get<std::string>();
    }
    if (error.contains("code") && error["code"].is_number_integer()) failure.code = error["code"].get<std::int64_t>();
    return std::unexpected(std::move(failure));
  }
  return std::move((*parsed)["result"]);
}

std::expected<std::uint64_t, std::string> ChainProvider::chain_id() const {
  auto answer = request("eth_chainId", Json::array());
  if (!answer) return std::unexpected(answer.error());
  // eth_chainId answers with a hex quantity, for example "0xa4b1", which decodes to 42161.
  return parse_quantity_u64(*answer);
}

std::expected<crypto::U256, std::string> parse_quantity(const Json& value) {
  if (!value.is_string()) return std::unexpected("deserialization error: expected a hex quantity, got " + util::json_text(value));
  std::string_view text = value.get_ref<const std::string&>();
  if (!text.starts_with("0x") && !text.starts_with("0X")) {
    return std::unexpected("deserialization error: quantity without 0x prefix: " + std::string(util::first_code_points(text, 80)));
  }
  std::string_view digits = text.substr(2);
  // At most 64 hex digits, the width of 256 bits, so the shifts below cannot overflow; "0x" alone
  // fails.
  if (digits.empty() || digits.size() > 64) {
    return std::unexpected("deserialization error: bad quantity: " + std::string(util::first_code_points(text, 80)));
  }
  crypto::U256 out = 0;
  for (char c : digits) {
    if (!crypto::is_hex_digit(c)) {
      return std::unexpected("deserialization error: bad quantity: " + std::string(util::first_code_points(text, 80)));
    }
    // Setting bit 0x20 lower-cases a letter, so 'F' and 'f' both give 15.
    int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    out = (out << 4) | v;
  }
  return out;
}

std::expected<std::uint64_t, std::string> parse_quantity_u64(const Json& value) {
  auto wide = parse_quantity(value);
  if (!wide) return std::unexpected(wide.error());
  // For example "0x10000000000000000" (2^64) parses as a U256 but is rejected here.
  if (*wide > std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected("deserialization error: quantity does not fit in 64 bits: " + util::json_text(value));
  }
  return static_cast<std::uint64_t>(*wide);
}

std::expected<std::vector<std::uint8_t>, std::string> parse_data(const Json& value) {
  if (!value.is_string()) return std::unexpected("deserialization error: expected hex data, got " + util::json_text(value));
  std::string_view text = value.get_ref<const std::string&>();
  if (!text.starts_with("0x") && !text.starts_with("0X")) {
    return std::unexpected("deserialization error: data without 0x prefix");
  }
  auto bytes = crypto::from_hex(text.substr(2));
  if (!bytes) return std::unexpected("deserialization error: bad hex data: " + bytes.error());
  return std::move(*bytes);
}

std::string quantity_text(const crypto::U256& value) {
  // Zero needs its own case because the loop below would produce no digits.
  if (value == 0) return "0x0";
  std::string digits;
  crypto::U256 rest = value;
  constexpr char kDigits[] = "0123456789abcdef";
  while (rest != 0) {
    // Digits are collected least significant first and reversed at the end, so 256 gives "001" and
    // then "0x100".
    digits.push_back(kDigits[static_cast<unsigned>(rest & 0xF)]);
    rest >>= 4;
  }
  return "0x" + std::string(digits.rbegin(), digits.rend());
}

}  // namespace velmora::onchain
