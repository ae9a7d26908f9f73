/*
 * Gives each error kind its wire text, variant name and HTTP status from one table indexed by the
 * enum's value, and builds the text forms of errors. The debug forms quote messages in a Rust-like
 * style: each code point is decoded and copied unchanged or escaped. A gateway error becomes the
 * command rejection record, which serializes to JSON.
 */
#include "gateway/error.hpp"

#include <array>

#include <fmt/format.h>

#include "util/text.hpp"

namespace velmora {
namespace {

struct KindRow {
  std::string_view variant;
  std::string_view text;
  std::uint16_t status;  // 0: the kind has no status
};

// Rows must follow the enum's declaration order, because row() indexes by the numeric kind value;
// a row put in the wrong place shifts every later kind onto another's names and status.
constexpr std::array<KindRow, kGatewayErrorKindCount> kKinds{{
    {"Unauthorized", "unauthorized", 401},
    {"InvalidRequest", "invalid_request", 400},
    {"NotFound", "not_found", 404},
    {"Forbidden", "forbidden", 403},
    {"Conflict", "conflict", 409},
    {"QuotaExceeded", "quota_exceeded", 429},
    {"NoEligibleNodes", "no_eligible_nodes", 503},
    {"VerificationFailed", "verification_failed", 502},
    {"DispatchFailed", "dispatch_failed", 502},
    {"JobTimeout", "job_timeout", 504},
    {"InternalError", "internal_error", 500},
    {"RateLimited", "rate_limited", 429},
    {"FaucetRefused", "faucet_refused", 429},
    {"Unreachable", "unreachable", 0},
    {"InStreamError", "in_stream_error", 0},
    {"UnexpectedShape", "unexpected_shape", 0},
}};

const KindRow& row(GatewayErrorKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

template <class T>
std::string debug_option(const std::optional<T>& value) {
  // Strings are quoted through debug_quote and numbers printed plainly, so a tier reads
  // Some("free") and a count reads Some(5).
  if (!value) return "None";
  if constexpr (std::is_same_v<T, std::string>) {
    return "Some(" + debug_quote(*value) + ")";
  } else {
    return fmt::format("Some({})", *value);
  }
}

}  // namespace

std::string_view kind_text(GatewayErrorKind kind) { return row(kind).text; }
std::string_view variant_name(GatewayErrorKind kind) { return row(kind).variant; }
std::optional<std::uint16_t> kind_status(GatewayErrorKind kind) {
  auto status = row(kind).status;
  // Status 0 marks the kinds with no HTTP status (Unreachable, InStreamError, UnexpectedShape),
  // which come out as nullopt.
  return status == 0 ? std::nullopt : std::optional<std::uint16_t>(status);
}

namespace {

/// Controls and the invisible format characters, which a debug form shows by their code.
bool prints(char32_t c) {
  // C0 controls, then DEL together with the C1 controls; the lines after cover the soft hyphen,
  // byte order mark, zero-width and bidirectional marks, and tag characters.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  if (c == 0xAD || c == 0x061C || c == 0x180E || c == 0xFEFF) return false;
  if ((c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F)) return false;
  if ((c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F)) return false;
  return true;
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    std::size_t length = 0;
    // On success `length` is used as the byte count of the decoded sequence; both the copy and the
    // advance below rely on it.
    std::optional<char32_t> decoded = util::decode_utf8(text, length);
    if (!decoded) {
      // A byte that starts no valid sequence goes out as it came.
      out += text.front();
      text.remove_prefix(1);
      continue;
    }
    switch (*decoded) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (prints(*decoded)) {
          // Printable characters are copied as their original bytes, so a multi-byte character
          // keeps its UTF-8 encoding.
          out.append(text.substr(0, length));
        } else {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(*decoded));
        }
    }
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

std::string QuotaHeaders::debug() const {
  return fmt::format("QuotaHeaders {{ tier: {}, remaining_jobs: {}, remaining_tokens: {}, limit_jobs: {}, limit_tokens: {} }}",
                     debug_option(tier), debug_option(remaining_jobs), debug_option(remaining_tokens),
                     debug_option(limit_jobs), debug_option(limit_tokens));
}

std::string GatewayError::debug() const {
  // Only QuotaExceeded carries quota headers, so only its debug form shows them.
  if (kind_ == GatewayErrorKind::QuotaExceeded) {
    return fmt::format("QuotaExceeded {{ message: {}, quota: {} }}", debug_quote(message_), quota_.debug());
  }
  return fmt::format("{} {{ message: {} }}", variant_name(kind_), debug_quote(message_));
}

CommandError to_command_error(const GatewayError& error) {
  CommandError out;
  out.kind = std::string(kind_text(error.kind()));
  out.status = kind_status(error.kind());
  out.message = error.message();
  // quota() is non-null only for QuotaExceeded, so every other kind leaves `quota` absent.
  if (const QuotaHeaders* quota = error.quota()) out.quota = *quota;
  return out;
}

CommandError annotate_unauthorized(CommandError error, std::optional<std::string_view> note) {
  // Given the message "bad token" and the note "x", the result reads `bad token ["auth":"none"
  // (x)]`.
  if (!note || error.kind != kind_text(GatewayErrorKind::Unauthorized)) return error;
  error.message += R"( ["auth":"none" ()";
  error.message += *note;
  error.message += ")]";
  return error;
}

// Rvalue-qualified because kind and message are moved out; the record must not be read afterwards.
nlohmann::json CommandError::serialize() && {
  // nlohmann::json objects are ordered maps: keys come out sorted.
  nlohmann::json out = nlohmann::json::object();
  out["kind"] = std::move(kind);
  if (status) out["status"] = *status;
  out["message"] = std::move(message);
  if (quota) {
    nlohmann::json q = nlohmann::json::object();
    // Only present members are written, so a quota with every member absent still serializes as an
    // empty object.
    if (quota->tier) q["tier"] = *quota->tier;
    if (quota->remaining_jobs) q["remainingJobs"] = *quota->remaining_jobs;
    if (quota->remaining_tokens) q["remainingTokens"] = *quota->remaining_tokens;
    if (quota->limit_jobs) q["limitJobs"] = *quota->limit_jobs;
    if (quota->limit_tokens) q["limitTokens"] = *quota->limit_tokens;
    out["quota"] = std::move(q);
  }
  return out;
}

}  // namespace velmora
