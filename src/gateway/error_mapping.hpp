#pragma once
// How a gateway answer outside 200..299 becomes a GatewayError: the quota
// headers, the two JSON error shapes the gateway (and the chat service) send,
// non-JSON bodies, and the kind a bare status stands for.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/error.hpp"
#include "gateway/headers.hpp"
#include "util/json.hpp"

namespace velmora::gateway {

/// The first value of header `lower_name` as an unsigned decimal: only tab and
/// visible ASCII bytes, white space around it ignored, an optional '+', then
/// digits up to 2^64 - 1. Anything else is none.
std::optional<std::uint64_t> header_u64(const HeaderMap& headers, std::string_view lower_name);

/// The x-velmora-quota-* headers; an absent or unusable header leaves its member none.
QuotaHeaders parse_quota_headers(const HeaderMap& headers);

/// The error for a failed answer. `quota` survives only in a quota_exceeded error.
GatewayError map_error_response(std::uint16_t status, QuotaHeaders quota, std::string_view body);

/// The error for a failed answer whose body is not a JSON object (or is empty:
/// no body). 500 and above is unreachable: no gateway spoke.
GatewayError non_json_error(std::uint16_t status, std::optional<std::string_view> body);

/// The member "message" of a JSON object when it is a string.
std::optional<std::string> top_level_message(const util::Json& object);

/// The kind by status with `message`, or "gateway request failed".
GatewayError error_from_status(std::uint16_t status, std::optional<std::string> message);

/// 400, 401, 403, 404, 409, 429, 502, 503 and 504 have their own kinds; every
/// other status is internal_error.
GatewayErrorKind kind_for_status(std::uint16_t status);

}  // namespace velmora::gateway
