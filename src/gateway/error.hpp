#pragma once
// The one error type of gateway-backed operations and the error record that a
// failing command replies with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora {

/// Quota snapshot of a gateway answer (x-velmora-quota-* headers).
struct QuotaHeaders {
  std::optional<std::string> tier;
  std::optional<std::uint64_t> remaining_jobs;
  std::optional<std::uint64_t> remaining_tokens;
  std::optional<std::uint64_t> limit_jobs;
  std::optional<std::uint64_t> limit_tokens;

  std::string debug() const;
  bool operator==(const QuotaHeaders&) const = default;
};

/// The variants, in declaration order.
enum class GatewayErrorKind : std::uint8_t {
  Unauthorized,
  InvalidRequest,
  NotFound,
  Forbidden,
  Conflict,
  QuotaExceeded,
  NoEligibleNodes,
  VerificationFailed,
  DispatchFailed,
  JobTimeout,
  InternalError,
  RateLimited,
  FaucetRefused,
  Unreachable,
  InStreamError,
  UnexpectedShape,
};

inline constexpr std::size_t kGatewayErrorKindCount = 16;

/// Kind text ("invalid_request"), variant name ("InvalidRequest") and HTTP status.
std::string_view kind_text(GatewayErrorKind kind);
std::string_view variant_name(GatewayErrorKind kind);
std::optional<std::uint16_t> kind_status(GatewayErrorKind kind);

class GatewayError {
 public:
  GatewayError(GatewayErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  static GatewayError quota_exceeded(std::string message, QuotaHeaders quota) {
    GatewayError e(GatewayErrorKind::QuotaExceeded, std::move(message));
    e.quota_ = std::move(quota);
    return e;
  }
  static GatewayError unauthorized(std::string m) { return {GatewayErrorKind::Unauthorized, std::move(m)}; }
  static GatewayError invalid_request(std::string m) { return {GatewayErrorKind::InvalidRequest, std::move(m)}; }
  static GatewayError internal(std::string m) { return {GatewayErrorKind::InternalError, std::move(m)}; }
  static GatewayError unreachable(std::string m) { return {GatewayErrorKind::Unreachable, std::move(m)}; }
  static GatewayError unexpected_shape(std::string m) { return {GatewayErrorKind::UnexpectedShape, std::move(m)}; }

  GatewayErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  /// Present only for QuotaExceeded.
  const QuotaHeaders* quota() const { return kind_ == GatewayErrorKind::QuotaExceeded ? &quota_ : nullptr; }

  /// The message alone.
  const std::string& display() const { return message_; }
  /// Variant name with its members, e.g. `InternalError { message: "boom" }`.
  std::string debug() const;

  bool operator==(const GatewayError&) const = default;

 private:
  GatewayErrorKind kind_;
  std::string message_;
  QuotaHeaders quota_;
};

/// The rejection record of a failed command.
struct CommandError {
  std::string kind;
  std::optional<std::uint16_t> status;
  std::string message;
  std::optional<QuotaHeaders> quota;

  /// JSON object with sorted keys; `status` and `quota` only when present.
  nlohmann::json serialize() &&;
};

CommandError to_command_error(const GatewayError& error);

/// Appends ` ["auth":"none" (<note>)]` to an unauthorized error's message when a note is given.
CommandError annotate_unauthorized(CommandError error, std::optional<std::string_view> note);

/// Quotes a text the way the debug forms and diagnostic lines do: in double
/// quotes, '"' and '\' with a backslash, \n \r \t \0, and the other
/// characters that do not print (controls, invisible format characters) as
/// \u{hex}: `"a\"b\n\u{7f}"`. Bytes that are not UTF-8 pass unchanged.
std::string debug_quote(std::string_view text);

}  // namespace velmora
