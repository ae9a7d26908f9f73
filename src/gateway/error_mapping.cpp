#include "gateway/error_mapping.hpp"

#include <array>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "util/text.hpp"

namespace velmora::gateway {
namespace {

constexpr std::string_view kFallbackMessage = "gateway request failed";

/// Tab and 0x20..0x7E only: a header value with anything else is not used at all.
bool visible_ascii(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

/// The kind names a JSON error body may carry. The kinds the gateway never
/// names itself (rate_limited, unreachable, in_stream_error, unexpected_shape)
/// are left out on purpose: they fall back to the status.
std::optional<GatewayErrorKind> recognised_kind(std::string_view name) {
  static constexpr std::array<GatewayErrorKind, 12> kNamed{
      GatewayErrorKind::Conflict,        GatewayErrorKind::NotFound,
      GatewayErrorKind::Forbidden,       GatewayErrorKind::JobTimeout,
      GatewayErrorKind::Unauthorized,    GatewayErrorKind::QuotaExceeded,
      GatewayErrorKind::FaucetRefused,   GatewayErrorKind::InternalError,
      GatewayErrorKind::InvalidRequest,  GatewayErrorKind::DispatchFailed,
      GatewayErrorKind::NoEligibleNodes, GatewayErrorKind::VerificationFailed,
  };
  for (GatewayErrorKind kind : kNamed) {
    if (kind_text(kind) == name) return kind;
  }
  return std::nullopt;
}

const std::string* string_member(const util::Json& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

/// The first shape: {"error": {"type"?, "code"?, "message"?}}.
GatewayError first_shape_error(std::uint16_t status, QuotaHeaders quota, const util::Json& error) {
  const std::string* message = string_member(error, "message");
  const std::string* code = string_member(error, "code");
  const std::string* type = string_member(error, "type");
  std::string text(message ? *message : code ? *code : std::string(kFallbackMessage));
  // A string "type" decides even when it is not a known name; only a missing
  // or non-string "type" lets "code" name the kind.
  const std::string* name = type ? type : code;
  std::optional<GatewayErrorKind> kind = name ? recognised_kind(*name) : std::nullopt;
  if (!kind) return GatewayError(kind_for_status(status), std::move(text));
  if (*kind == GatewayErrorKind::QuotaExceeded) return GatewayError::quota_exceeded(std::move(text), std::move(quota));
  return GatewayError(*kind, std::move(text));
}

}  // namespace

std::optional<std::uint64_t> header_u64(const HeaderMap& headers, std::string_view lower_name) {
  auto value = first_header(headers, lower_name);
  if (!value || !visible_ascii(*value)) return std::nullopt;
  std::string_view digits = util::trim(*value);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t number = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (number > (kMax - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

QuotaHeaders parse_quota_headers(const HeaderMap& headers) {
  QuotaHeaders quota;
  // The tier is shown as received: not trimmed, and empty stays empty.
  if (auto tier = first_header(headers, "x-velmora-quota-tier"); tier && visible_ascii(*tier)) {
    quota.tier = std::string(*tier);
  }
  quota.remaining_jobs = header_u64(headers, "x-velmora-quota-remaining-jobs");
  quota.remaining_tokens = header_u64(headers, "x-velmora-quota-remaining-tokens");
  quota.limit_jobs = header_u64(headers, "x-velmora-quota-limit-jobs");
  quota.limit_tokens = header_u64(headers, "x-velmora-quota-limit-tokens");
  return quota;
}

GatewayError map_error_response(std::uint16_t status, QuotaHeaders quota, std::string_view body) {
  std::string_view trimmed = util::trim(body);
  if (trimmed.empty()) return non_json_error(status, std::nullopt);
  // Only an object can be one of the error shapes; an array or a bare value
  // is shown like any other text.
  if (!trimmed.starts_with('{')) return non_json_error(status, trimmed);
  auto parsed = util::parse_json(trimmed);
  if (!parsed || !parsed->is_object()) return non_json_error(status, trimmed);
  const util::Json& object = *parsed;

  auto error = object.find("error");
  if (error != object.end() && error->is_object()) return first_shape_error(status, std::move(quota), *error);

  // The second shape: {"statusCode": …, "error": "<text>", "message": …}.
  if (object.contains("statusCode") && error != object.end() && error->is_string() && object.contains("message")) {
    return error_from_status(status, top_level_message(object).value_or("rate limited by gateway"));
  }
  return error_from_status(status, std::nullopt);
}

GatewayError non_json_error(std::uint16_t status, std::optional<std::string_view> body) {
  std::optional<std::string_view> snippet;
  if (body) snippet = util::first_code_points(*body, 160);
  if (status >= 500) {
    if (!snippet) return GatewayError::unreachable(fmt::format("gateway returned non-JSON response ({})", status));
    return GatewayError::unreachable(fmt::format("gateway returned non-JSON response ({}): {}", status, *snippet));
  }
  return error_from_status(status, snippet ? std::optional<std::string>(*snippet) : std::nullopt);
}

std::optional<std::string> top_level_message(const util::Json& object) {
  if (!object.is_object()) return std::nullopt;
  if (const std::string* message = string_member(object, "message")) return *message;
  return std::nullopt;
}

GatewayError error_from_status(std::uint16_t status, std::optional<std::string> message) {
  return GatewayError(kind_for_status(status), std::move(message).value_or(std::string(kFallbackMessage)));
}

GatewayErrorKind kind_for_status(std::uint16_t status) {
  switch (status) {
    case 400: return GatewayErrorKind::InvalidRequest;
    case 401: return GatewayErrorKind::Unauthorized;
    case 403: return GatewayErrorKind::Forbidden;
    case 404: return GatewayErrorKind::NotFound;
    case 409: return GatewayErrorKind::Conflict;
    case 429: return GatewayErrorKind::RateLimited;
    case 502: return GatewayErrorKind::DispatchFailed;
    case 503: return GatewayErrorKind::NoEligibleNodes;
    case 504: return GatewayErrorKind::JobTimeout;
    default: return GatewayErrorKind::InternalError;
  }
}

}  // namespace velmora::gateway
