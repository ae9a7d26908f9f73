/*
 * Tests the JSON helpers. parse_json limits nesting depth, counting only brackets outside strings,
 * and its errors never quote the input. Parsed objects keep document key order, while sorted_keys
 * sorts keys at every level, inside arrays too. json_text replaces invalid UTF-8, and
 * repeated_top_level_member finds a name repeated only among top-level members.
 */
#include <gtest/gtest.h>

#include <string>

#include "gateway/error.hpp"
#include "util/json.hpp"

namespace velmora::util {
namespace {

// For example, nested(3) gives "[[[]]]".
std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(ParseJson, BoundsTheNestingDepthWithoutQuotingTheInput) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {nested(kMaxJsonDepth), true},
      {nested(kMaxJsonDepth + 1), false},
      {nested(200000), false},
      {std::string(200000, '{'), false},
      // Brackets inside strings do not count.
      {R"({"a":")" + std::string(5000, '[') + R"("})", true},
      {R"({"a":"\"[[["})", true},
      {R"({"secret-token":)", false},
      {R"({"secret-token":1e500})", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto parsed = parse_json(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok);
    if (!parsed) {
      EXPECT_EQ(parsed.error().find("secret"), std::string::npos);
    }
  }
  // A 200000-deep input still fails with the depth message rather than a parser error.
  EXPECT_EQ(parse_json(nested(200000)).error(), "JSON nested deeper than 512 levels");
}

TEST(ParseJson, KeepsTheDocumentOrderOfKeys) {
  auto parsed = parse_json(R"({"z":1,"a":{"y":2,"b":3}})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(json_text(*parsed), R"({"z":1,"a":{"y":2,"b":3}})");
  EXPECT_EQ(json_text(sorted_keys(*parsed)), R"({"a":{"b":3,"y":2},"z":1})");
  EXPECT_EQ(json_text(sorted_keys(*parse_json(R"([{"b":1,"a":2},3])"))), R"([{"a":2,"b":1},3])");
}

TEST(ParseJson, CommandErrorsKeepSortedKeysOnTheOrderedPath) {
  QuotaHeaders quota{.tier = "free", .remaining_jobs = 0, .limit_tokens = 9};
  // serialize() output still prints with sorted keys through json_text, which otherwise keeps
  // insertion order.
  Json reply = to_command_error(GatewayError::quota_exceeded("over", quota)).serialize();
  EXPECT_EQ(json_text(reply),
            R"({"kind":"quota_exceeded","message":"over","quota":{"limitTokens":9,"remainingJobs":0,"tier":"free"},"status":429})");
}

TEST(JsonText, ReplacesInvalidUtf8) {
  Json value = std::string("a\xff" "b");
  EXPECT_EQ(json_text(value), "\"a\xEF\xBF\xBD" "b\"");
}

}  // namespace
}  // namespace velmora::util

namespace velmora::util {
namespace {

TEST(RepeatedMembers, FindsANameGivenTwiceAtTheTopLevelOnly) {
  EXPECT_EQ(repeated_top_level_member(R"({"a":1,"b":2,"a":3})"), "a");
  // Names repeated inside nested objects do not count.
  EXPECT_EQ(repeated_top_level_member(R"({"a":{"x":1,"x":2},"b":[{"y":1,"y":1}]})"), std::nullopt);
  EXPECT_EQ(repeated_top_level_member(R"({"a":1,"b":2})"), std::nullopt);
  EXPECT_EQ(repeated_top_level_member(R"([1,1])"), std::nullopt);
  // A truncated object yields nullopt rather than an error.
  EXPECT_EQ(repeated_top_level_member("{\"a\":"), std::nullopt);
}

}  // namespace
}  // namespace velmora::util
