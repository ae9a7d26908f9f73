/*
 * Tests how gateway HTTP failures become typed errors: the status-to-kind table, the two JSON
 * error-body shapes and the plain-text fallbacks in map_error_response, the character-based
 * snippet cut for non-JSON bodies, and the header readers that fill QuotaHeaders. Mapped errors
 * are compared through kind_text, message, debug() and operator== together, so a difference in any
 * part shows which one diverged.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "gateway/error_mapping.hpp"

namespace velmora::gateway {
namespace {

using Kind = GatewayErrorKind;

// Only the nine listed statuses map to kinds of their own, and near neighbours such as 402, 428,
// 500, 501 and 505 fall to InternalError. Without a message, error_from_status uses the generic
// text; with one, it keeps that message as given.
TEST(KindForStatus, FollowsTheStatusTable) {
  const std::pair<std::uint16_t, Kind> cases[] = {
      {400, Kind::InvalidRequest}, {401, Kind::Unauthorized},    {403, Kind::Forbidden},
      {404, Kind::NotFound},       {409, Kind::Conflict},        {429, Kind::RateLimited},
      {502, Kind::DispatchFailed}, {503, Kind::NoEligibleNodes}, {504, Kind::JobTimeout},
      // Everything else, near neighbours included.
      {0, Kind::InternalError},    {200, Kind::InternalError},   {402, Kind::InternalError},
      {418, Kind::InternalError},  {428, Kind::InternalError},   {500, Kind::InternalError},
      {501, Kind::InternalError},  {505, Kind::InternalError},   {599, Kind::InternalError},
  };
  for (const auto& [status, kind] : cases) {
    SCOPED_TRACE(status);
    EXPECT_EQ(kind_text(kind_for_status(status)), kind_text(kind));
    GatewayError error = error_from_status(status, std::nullopt);
    EXPECT_EQ(error.kind(), kind);
    EXPECT_EQ(error.message(), "gateway request failed");
    EXPECT_EQ(error_from_status(status, "boom").message(), "boom");
  }
}

// The quota passed to every mapping. Only quota_exceeded errors are expected to carry it.
const QuotaHeaders kQuota{.tier = "free", .remaining_jobs = 0, .limit_tokens = 5000};

struct BodyCase {
  const char* name;
  std::uint16_t status;
  std::string body;
  Kind kind;
  std::string message;
};

TEST(MapErrorResponse, RecognisesTheErrorShapes) {
  // A 241-character page (27 + 200 + 14), longer than the 160-character snippet, so the 500 case
  // shows the cut.
  const std::string page = "<!doctype html><html><body>" + std::string(200, 'x') + "</body></html>";
  // In the first shape, "error" is an object. A string type naming a known kind sets the kind, and
  // an unknown string type leaves the kind to the status. A missing or non-string type lets a
  // known string code set the kind. Names match exactly, so "Conflict" is unknown. The message is
  // a string message, even empty, then a string code, then the generic text. The first shape wins
  // over the second, and with a repeated key the last value counts.
  const BodyCase cases[] = {
      // The first shape.
      {"quota_exceeded carries the quota headers", 429,
       R"({"error":{"type":"quota_exceeded","message":"daily quota used"}})", Kind::QuotaExceeded, "daily quota used"},
      {"quota_exceeded under another status", 403, R"({"error":{"type":"quota_exceeded"}})", Kind::QuotaExceeded,
       "gateway request failed"},
      {"rate_limited is not a body kind", 429, R"({"error":{"type":"rate_limited"}})", Kind::RateLimited,
       "gateway request failed"},
      {"unreachable is not a body kind", 502, R"({"error":{"type":"unreachable","message":"m"}})",
       Kind::DispatchFailed, "m"},
      {"code names the kind and is the message", 503, R"({"error":{"code":"no_eligible_nodes"}})",
       Kind::NoEligibleNodes, "no_eligible_nodes"},
      {"non-string type falls to code", 500, R"({"error":{"type":5,"code":"conflict"}})", Kind::Conflict, "conflict"},
      {"null type falls to code", 400, R"({"error":{"type":null,"code":"forbidden","message":"no"}})",
       Kind::Forbidden, "no"},
      {"unrecognised string type does not fall to code", 400,
       R"({"error":{"type":"teapot","code":"conflict","message":"m"}})", Kind::InvalidRequest, "m"},
      {"kind names match case and all", 404, R"({"error":{"type":"Conflict"}})", Kind::NotFound,
       "gateway request failed"},
      {"every recognised name", 400, R"({"error":{"type":"verification_failed","message":"bad proof"}})",
       Kind::VerificationFailed, "bad proof"},
      {"faucet_refused", 429, R"({"error":{"type":"faucet_refused","message":"later"}})", Kind::FaucetRefused,
       "later"},
      {"an empty message counts", 404, R"({"error":{"message":"","code":"forbidden"}})", Kind::Forbidden, ""},
      {"a non-string message falls to code", 403, R"({"error":{"message":7,"code":"no_such_code"}})",
       Kind::Forbidden, "no_such_code"},
      {"neither message nor code", 401, R"({"error":{"detail":"x"}})", Kind::Unauthorized, "gateway request failed"},
      {"first shape wins over the second", 429,
       R"({"statusCode":429,"error":{"type":"conflict"},"message":"top"})", Kind::Conflict,
       "gateway request failed"},
      {"a repeated error member keeps its last value", 400, R"({"error":"x","error":{"type":"job_timeout"}})",
       Kind::JobTimeout, "gateway request failed"},
      // The second shape.
      {"second shape with a string message", 429,
       R"({"statusCode":429,"error":"Too Many Requests","message":"slow down"})", Kind::RateLimited, "slow down"},
      {"second shape with a null message", 429, R"({"statusCode":429,"error":"Too Many Requests","message":null})",
       Kind::RateLimited, "rate limited by gateway"},
      {"second shape under 400", 400, R"({"statusCode":"x","error":"","message":"bad"})", Kind::InvalidRequest,
       "bad"},
      {"second shape under 400, message not a string", 400, R"({"statusCode":null,"error":"e","message":[1]})",
       Kind::InvalidRequest, "rate limited by gateway"},
      {"second shape needs statusCode", 429, R"({"error":"Too Many Requests","message":"slow"})", Kind::RateLimited,
       "gateway request failed"},
      {"second shape needs message", 429, R"({"statusCode":429,"error":"Too Many Requests"})", Kind::RateLimited,
       "gateway request failed"},
      {"second shape needs a string error", 409, R"({"statusCode":409,"error":1,"message":"m"})", Kind::Conflict,
       "gateway request failed"},
      // Neither shape.
      {"empty object", 418, "{}", Kind::InternalError, "gateway request failed"},
      {"white space then an object is JSON", 403,
       "\n\t \xC2\xA0{\"error\":{\"type\":\"forbidden\",\"message\":\"no\"}}\xE2\x80\x83", Kind::Forbidden, "no"},
      // Not JSON.
      {"empty body, 502", 502, "", Kind::Unreachable, "gateway returned non-JSON response (502)"},
      {"white space only, 500", 500, " \r\n\xE3\x80\x80", Kind::Unreachable,
       "gateway returned non-JSON response (500)"},
      {"HTML page, 500", 500, "\n  " + page + "\n", Kind::Unreachable,
       "gateway returned non-JSON response (500): " + page.substr(0, 160)},
      {"empty body, 404", 404, "", Kind::NotFound, "gateway request failed"},
      {"plain text, 404, trimmed", 404, "  no such job\n", Kind::NotFound, "no such job"},
      {"plain text, 499", 499, "odd", Kind::InternalError, "odd"},
      {"a JSON array is text", 400, R"([{"error":{"type":"conflict"}}])", Kind::InvalidRequest,
       R"([{"error":{"type":"conflict"}}])"},
      {"a JSON string is text", 409, R"("conflict")", Kind::Conflict, R"("conflict")"},
      {"broken JSON after '{'", 400, "{\"error\":", Kind::InvalidRequest, "{\"error\":"},
      {"broken JSON after '{', 503", 503, "{oops", Kind::Unreachable,
       "gateway returned non-JSON response (503): {oops"},
      {"two objects", 400, "{} {}", Kind::InvalidRequest, "{} {}"},
  };
  // In the second shape, "error" is a string and the statusCode and message keys exist with any
  // value. The kind comes from the status, and a non-string message gives "rate limited by
  // gateway". Other bodies are text after trimming, including Unicode spaces. For 500, 502 and 503
  // here they map to Unreachable with "gateway returned non-JSON response (N)", followed by ": "
  // and up to 160 characters when text remains. Other statuses keep their kind, with the trimmed
  // text or the generic message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GatewayError error = map_error_response(c.status, kQuota, c.body);
    EXPECT_EQ(kind_text(error.kind()), kind_text(c.kind));
    EXPECT_EQ(error.message(), c.message);
    // Only quota_exceeded errors are built with the quota. Every other kind is built from its kind
    // and message alone.
    GatewayError expected = c.kind == Kind::QuotaExceeded ? GatewayError::quota_exceeded(c.message, kQuota)
                                                          : GatewayError(c.kind, c.message);
    EXPECT_EQ(error.debug(), expected.debug());
    EXPECT_TRUE(error == expected);
  }
}

TEST(NonJsonError, CutsTheSnippetAtCharactersNotBytes) {
  std::string accents;
  // 200 two-byte characters. The cut keeps 160 characters, which is 320 bytes, and never splits
  // one.
  for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";  // é, two bytes each
  std::string first160;
  for (int i = 0; i < 160; ++i) first160 += "\xC3\xA9";
  // Below 500 the snippet is the whole message, with no prefix. With no body at all, the status's
  // kind and the generic text are used.
  EXPECT_EQ(non_json_error(400, accents).message(), first160);
  EXPECT_EQ(non_json_error(500, accents).message(), "gateway returned non-JSON response (500): " + first160);
  EXPECT_EQ(non_json_error(400, "short").message(), "short");
  EXPECT_EQ(non_json_error(401, std::nullopt).message(), "gateway request failed");
  EXPECT_EQ(non_json_error(401, std::nullopt).kind(), Kind::Unauthorized);
}

TEST(TopLevelMessage, OnlyAStringMessage) {
  // Only a string under the top-level "message" key counts, and an empty string still counts.
  // Null, objects, other keys and non-object roots give nullopt.
  EXPECT_EQ(top_level_message(util::Json::parse(R"({"message":"m"})")), "m");
  EXPECT_EQ(top_level_message(util::Json::parse(R"({"message":""})")), "");
  EXPECT_EQ(top_level_message(util::Json::parse(R"({"message":null})")), std::nullopt);
  EXPECT_EQ(top_level_message(util::Json::parse(R"({"message":{"text":"m"}})")), std::nullopt);
  EXPECT_EQ(top_level_message(util::Json::parse(R"({"msg":"m"})")), std::nullopt);
  EXPECT_EQ(top_level_message(util::Json::parse(R"(["message"])")), std::nullopt);
}

TEST(HeaderU64, ReadsOnlyPlainUnsignedDecimals) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> expected;
  };
  // Accepted: ASCII blanks around the digits, one leading '+', leading zeros, and values up to
  // 2^64−1. Refused: overflow, any '-', decimals, exponents, hex, inner spaces, empty or sign-only
  // text, and any control or non-ASCII byte.
  const Case cases[] = {
      {"42", 42},
      {" 42 ", 42},
      {"\t42\t", 42},
      {"+7", 7},
      {"00042", 42},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"4.2", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"4 2", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"+ 1", std::nullopt},
      {"4\x80", std::nullopt},
      // A non-ASCII byte is refused before trimming, even a White_Space one.
      {"\xC2\xA0" "42", std::nullopt},
      {"4\x7F", std::nullopt},
      {"4\x01", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.value));
    HeaderMap headers{{"x-velmora-quota-limit-jobs", c.value}};
    EXPECT_EQ(header_u64(headers, "x-velmora-quota-limit-jobs"), c.expected);
  }
}

TEST(HeaderU64, TakesTheFirstValueOnly) {
  EXPECT_EQ(header_u64({}, "x-count"), std::nullopt);
  // Only the first header with the name is read, so a bad first value gives nullopt even when a
  // later one parses. Headers with other names are skipped.
  EXPECT_EQ(header_u64({{"x-count", "5"}, {"x-count", "6"}}, "x-count"), 5u);
  EXPECT_EQ(header_u64({{"x-count", "five"}, {"x-count", "6"}}, "x-count"), std::nullopt);
  EXPECT_EQ(header_u64({{"x-other", "1"}, {"x-count", "6"}}, "x-count"), 6u);
}

TEST(ParseQuotaHeaders, ReadsEachMemberFromItsHeader) {
  HeaderMap headers{{"content-type", "application/json"},
                    {"x-velmora-quota-tier", "pro"},
                    {"x-velmora-quota-remaining-jobs", "1"},
                    {"x-velmora-quota-remaining-tokens", "2"},
                    {"x-velmora-quota-limit-jobs", "3"},
                    {"x-velmora-quota-limit-tokens", "4"}};
  QuotaHeaders expected{.tier = "pro", .remaining_jobs = 1, .remaining_tokens = 2, .limit_jobs = 3,
                        .limit_tokens = 4};
  EXPECT_EQ(parse_quota_headers(headers).debug(), expected.debug());
  // With no headers every member stays unset. A count that does not parse leaves only its own
  // member unset.
  EXPECT_EQ(parse_quota_headers({}).debug(), QuotaHeaders{}.debug());
  HeaderMap bad_counts{{"x-velmora-quota-remaining-jobs", "-1"}, {"x-velmora-quota-limit-tokens", "4.2"}};
  EXPECT_EQ(parse_quota_headers(bad_counts).debug(), QuotaHeaders{}.debug());
}

TEST(ParseQuotaHeaders, TakesTheTierAsReceivedWhenVisibleAscii) {
  struct Case {
    std::string value;
    std::optional<std::string> tier;
  };
  // The tier is kept untrimmed, and tabs are allowed. A non-ASCII byte, any other control
  // character, or DEL drops the tier entirely.
  const Case cases[] = {
      {"free", "free"},
      {"", ""},
      {" pro ", " pro "},
      {"a\tb", "a\tb"},
      {"caf\xC3\xA9", std::nullopt},
      {"a\x01", std::nullopt},
      {"a\x7F", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.value));
    EXPECT_EQ(parse_quota_headers({{"x-velmora-quota-tier", c.value}}).tier, c.tier);
  }
}

TEST(Headers, LookUpByNameInArrivalOrder) {
  // Lookups ignore case, so "Set-Cookie" matches "set-cookie". first_header returns the earliest
  // match, and header_values returns every match in arrival order.
  HeaderMap headers{{"set-cookie", "a=1"}, {"content-type", "text/plain"}, {"Set-Cookie", "b=2"}};
  EXPECT_EQ(first_header(headers, "content-type"), "text/plain");
  EXPECT_EQ(first_header(headers, "set-cookie"), "a=1");
  EXPECT_EQ(first_header(headers, "x-missing"), std::nullopt);
  EXPECT_EQ(header_values(headers, "set-cookie"), (std::vector<std::string_view>{"a=1", "b=2"}));
  EXPECT_TRUE(header_values(headers, "x-missing").empty());
}

}  // namespace
}  // namespace velmora::gateway
