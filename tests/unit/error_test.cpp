/*
 * Checks how each GatewayErrorKind becomes a command error: its kind text, its HTTP status, a
 * quota object for QuotaExceeded only, and its variant name. Serialized command errors must dump
 * with sorted keys and leave out the keys they have no value for. annotate_unauthorized may add a
 * note to unauthorized errors and must leave all other kinds as they are. The Rust-style display
 * and debug text of GatewayError is also checked, along with how debug_quote escapes a string.
 */
#include <gtest/gtest.h>

#include "gateway/error.hpp"

namespace velmora {
namespace {

// One expected row per kind: the wire text, the HTTP status (0 means the JSON must have no
// "status" key at all), and the name variant_name returns.
struct KindCase {
  GatewayErrorKind kind;
  const char* text;
  int status;  // 0: none
  const char* variant;
};

// Each kind appears exactly once here; the size check below fails if a kind is added to the enum
// without a row.
const KindCase kCases[] = {
    {GatewayErrorKind::Unauthorized, "unauthorized", 401, "Unauthorized"},
    {GatewayErrorKind::InvalidRequest, "invalid_request", 400, "InvalidRequest"},
    {GatewayErrorKind::NotFound, "not_found", 404, "NotFound"},
    {GatewayErrorKind::Forbidden, "forbidden", 403, "Forbidden"},
    {GatewayErrorKind::Conflict, "conflict", 409, "Conflict"},
    {GatewayErrorKind::QuotaExceeded, "quota_exceeded", 429, "QuotaExceeded"},
    {GatewayErrorKind::NoEligibleNodes, "no_eligible_nodes", 503, "NoEligibleNodes"},
    {GatewayErrorKind::VerificationFailed, "verification_failed", 502, "VerificationFailed"},
    {GatewayErrorKind::DispatchFailed, "dispatch_failed", 502, "DispatchFailed"},
    {GatewayErrorKind::JobTimeout, "job_timeout", 504, "JobTimeout"},
    {GatewayErrorKind::InternalError, "internal_error", 500, "InternalError"},
    {GatewayErrorKind::RateLimited, "rate_limited", 429, "RateLimited"},
    {GatewayErrorKind::FaucetRefused, "faucet_refused", 429, "FaucetRefused"},
    {GatewayErrorKind::Unreachable, "unreachable", 0, "Unreachable"},
    {GatewayErrorKind::InStreamError, "in_stream_error", 0, "InStreamError"},
    {GatewayErrorKind::UnexpectedShape, "unexpected_shape", 0, "UnexpectedShape"},
};

TEST(GatewayError, EveryVariantMapsToItsKindAndStatus) {
  // Comparing against kGatewayErrorKindCount means a new kind cannot silently go untested.
  ASSERT_EQ(std::size(kCases), kGatewayErrorKindCount);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    GatewayError error(c.kind, "m");
    nlohmann::json json = to_command_error(error).serialize();
    EXPECT_EQ(json["kind"], c.text);
    EXPECT_EQ(json["message"], "m");
    // Kinds with no HTTP status (Unreachable, InStreamError, UnexpectedShape) must leave the key
    // out rather than carry a placeholder value.
    if (c.status == 0) {
      EXPECT_FALSE(json.contains("status"));
    } else {
      EXPECT_EQ(json["status"], c.status);
    }
    // The "quota" key must appear for QuotaExceeded and for no other kind.
    EXPECT_EQ(json.contains("quota"), c.kind == GatewayErrorKind::QuotaExceeded);
    EXPECT_EQ(variant_name(c.kind), c.variant);
  }
}

// dump() gives keys in the order kind, message, quota, status; the nested quota object is
// camelCase and sorted too, and quota fields left unset are omitted.
TEST(CommandError, JsonTextHasSortedKeys) {
  auto invalid = to_command_error(GatewayError::invalid_request("job id is required")).serialize();
  EXPECT_EQ(invalid.dump(), R"({"kind":"invalid_request","message":"job id is required","status":400})");

  QuotaHeaders quota{.tier = "free", .remaining_jobs = 0, .limit_tokens = 5000};
  auto json = to_command_error(GatewayError::quota_exceeded("quota used up", quota)).serialize();
  EXPECT_EQ(json.dump(),
            R"({"kind":"quota_exceeded","message":"quota used up","quota":{"limitTokens":5000,"remainingJobs":0,"tier":"free"},"status":429})");

  EXPECT_EQ(to_command_error(GatewayError::unreachable("down")).serialize().dump(),
            R"({"kind":"unreachable","message":"down"})");
}

TEST(CommandError, QuotaPresence) {
  // Even when every QuotaHeaders field is unset, a QuotaExceeded error still carries "quota", as
  // an empty object.
  auto empty = to_command_error(GatewayError::quota_exceeded("q", {})).serialize();
  ASSERT_TRUE(empty.contains("quota"));
  EXPECT_EQ(empty["quota"], nlohmann::json::object());

  auto partial = to_command_error(GatewayError::quota_exceeded("q", {.tier = "pro", .remaining_jobs = 3})).serialize();
  EXPECT_EQ(partial["quota"].dump(), R"({"remainingJobs":3,"tier":"pro"})");
}

TEST(CommandError, AnnotateUnauthorized) {
  auto unauthorized = to_command_error(GatewayError::unauthorized("missing session"));
  EXPECT_EQ(annotate_unauthorized(unauthorized, std::nullopt).message, "missing session");
  // The note goes in brackets after the original message; the check on the next lines shows that
  // kind and status stay unchanged.
  EXPECT_EQ(annotate_unauthorized(unauthorized, "keychain unreadable").message,
            R"(missing session ["auth":"none" (keychain unreadable)])");
  auto annotated = annotate_unauthorized(unauthorized, "no stored gateway session");
  EXPECT_EQ(annotated.kind, "unauthorized");
  EXPECT_EQ(annotated.status, 401);

  auto forbidden = to_command_error(GatewayError(GatewayErrorKind::Forbidden, "nope"));
  // A Forbidden error keeps its message even when a note is given, so only the unauthorized kind
  // is annotated.
  EXPECT_EQ(annotate_unauthorized(forbidden, "keychain unreadable").message, "nope");
}

TEST(GatewayError, DisplayAndDebugForms) {
  GatewayError internal = GatewayError::internal("failed to build http client: \"tls\"\nbackend");
  EXPECT_EQ(internal.display(), "failed to build http client: \"tls\"\nbackend");
  // display() returns the raw message, while debug() wraps it in the variant name and quotes it
  // with escapes for the quote and the newline.
  EXPECT_EQ(internal.debug(), R"(InternalError { message: "failed to build http client: \"tls\"\nbackend" })");

  GatewayError quota = GatewayError::quota_exceeded("slow down", {.tier = "free", .remaining_jobs = 0});
  // Quota fields that are set print as Some(...) and unset ones as None, in the declared field
  // order rather than sorted.
  EXPECT_EQ(quota.debug(),
            R"(QuotaExceeded { message: "slow down", quota: QuotaHeaders { tier: Some("free"), remaining_jobs: Some(0), remaining_tokens: None, limit_jobs: None, limit_tokens: None } })");
}

TEST(GatewayError, DebugQuoteEscapesQuotesBackslashesAndWhatDoesNotPrint) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {std::string("a\\b\t\x01\0", 6), R"("a\\b\t\u{1}\0")"},
      {" 1_000 ", R"(" 1_000 ")"},
      {R"(a"b)", R"("a\"b")"},
      {"\n\r", R"("\n\r")"},
      {"\x7f\u0085", R"("\u{7f}\u{85}")"},
      {"zero\u200bwidth\u2028", R"("zero\u{200b}width\u{2028}")"},
      {"caf\u00e9 \u2192", "\"caf\u00e9 \u2192\""},
      {"bad \xff byte", "\"bad \xff byte\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(debug_quote(c.text), c.quoted);
  }
}

TEST(CommandError, InvalidUtf8MessageDoesNotBreakTheReply) {
  auto json = to_command_error(GatewayError::unexpected_shape("bad \xff byte")).serialize();
  // nlohmann's default error handler throws on invalid UTF-8; with error_handler_t::replace the
  // bad byte is substituted, so the reply can still be sent.
  std::string text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  EXPECT_NE(text.find("bad \xEF\xBF\xBD byte"), std::string::npos);
}

}  // namespace
}  // namespace velmora
