/*
 * Exercises read_record, write_record, read_checked and the Checks chain on the test records
 * declared here and on CreditInfo. Each record lists its members through a members template that
 * calls a visitor in declaration order. That order fixes both the element order of the array form
 * and the member order of the written object. kRecordName is the name shown in "expected struct
 * ..." texts. Inputs are parsed with json and then read into a record, and a failure is compared
 * by its full message: kShape, then a text naming the expected type and the member path.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "gateway/record.hpp"
#include "gateway/credit_info.hpp"
#include "util/json.hpp"

namespace velmora::gateway {
namespace {

// The flat CreditInfo record, and records with nested records, lists,
// optional and defaulted members whose array form may stop early.

struct Reputation {
  // Reputation declares no optional or defaulted member and no kArrayMayStopEarly, so its array
  // form must give both numbers; "[1,true]" fails at reputation.stake.
  double composite{};
  double stake{};

  static constexpr std::string_view kRecordName = "Reputation";
  template <class V>
  void members(V& v) {
    // Visit order is the array order: "[87,1e-3]" reads as composite 87 and stake 0.001.
    v("composite", composite);
    v("stake", stake);
  }
};

// Flag's two optional members may be left off the end of its array form, so "[1,\"k\"]" reads, but
// "[1]" fails because kind is required.
struct Flag {
  std::uint64_t id{};
  std::string kind;
  std::optional<std::int64_t> reviewed_at;
  std::optional<std::string> note;

  static constexpr std::string_view kRecordName = "Flag";
  // Even when an array stops early, the length error still cites the full member count, e.g.
  // "expected struct Flag with 4 elements".
  static constexpr bool kArrayMayStopEarly = true;
  template <class V>
  void members(V& v) {
    v("id", id);
    v("kind", kind);
    // Read and written only under the JSON name reviewedAt. It must be a whole i64 when present;
    // 1.5 fails at flags[0].reviewedAt.
    v("reviewedAt", reviewed_at);
    v("note", note);
  }
  // Runs only through Checks (read_checked, or Overview::check via each), never during decoding.
  // Its message names only "kind", not which flag failed.
  std::optional<GatewayError> check() const { return Checks().non_empty(kind, "kind").result(); }
};

// Mixes required, optional, defaulted, nested-record and list members, so it covers each rule of
// the array and object forms in one record.
struct Overview {
  std::string wallet;
  bool connected = false;
  // Absent or null both give nullopt, and the writer emits null for it rather than leaving it out.
  std::optional<std::uint64_t> jobs_served;
  std::string rewards_wei;
  // A nested record read from either its object or its array form; it is always written as an
  // object.
  std::optional<Reputation> reputation;
  std::vector<Flag> flags;
  // Integer inputs are kept as doubles and written with a fraction, e.g. 120 is written as 120.0.
  std::vector<double> ttft_ms;

  static constexpr std::string_view kRecordName = "Overview";
  // With this set, "[\"w\",true,null,\"5\"]" reads with defaults for the rest. Three elements fail
  // because claimableRewardsWei is required, and eight fail as too long.
  static constexpr bool kArrayMayStopEarly = true;
  template <class V>
  void members(V& v) {
    v("wallet", wallet);
    // A defaulted member takes its default only when absent; an explicit null fails with "expected
    // a boolean at connected".
    v("connected", connected, defaulted);
    v("jobsServed", jobs_served);
    // Kept as the raw string with no trimming (" 5 " stays " 5 "); its digits are checked only in
    // check().
    v("claimableRewardsWei", rewards_wei);
    v("reputation", reputation);
    // Absent gives an empty list, while null or a map fails with "expected a sequence at flags".
    v("flags", flags, defaulted);
    v("ttftMs", ttft_ms, defaulted);
  }
  std::optional<GatewayError> check() const {
    // Checks run in the order written and the first failure wins: a wallet of " " with rewards "x"
    // reports wallet. each(flags) then applies Flag::check to each entry.
    return Checks().non_empty(wallet, "wallet").wei_decimal(rewards_wei, "claimableRewardsWei").each(flags).result();
  }
};

// Wraps one member named value, so the number tests can try one type at a time. Its array form is
// a single element.
template <class T>
struct Box {
  T value{};
  static constexpr std::string_view kRecordName = "Box";
  template <class V>
  void members(V& v) {
    v("value", value);
  }
};

// On a parse failure this records a test failure and returns a default-constructed Json, so the
// test goes on and read_record then rejects that value.
util::Json json(std::string_view text) {
  auto parsed = util::parse_json(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : util::Json();
}

// Returns "(read)" on success so that comparing it with an expected error text fails visibly. It
// also requires the error kind to be UnexpectedShape.
template <class R>
std::string error_of(std::string_view text) {
  auto read = read_record<R>(json(text));
  if (read) return "(read)";
  EXPECT_EQ(read.error().kind(), GatewayErrorKind::UnexpectedShape);
  return read.error().message();
}

// Every decoding error message from read_record starts with this prefix; check failures reported
// by Checks do not carry it.
constexpr const char* kShape = "unexpected response shape: ";

// Integer literals from 0 to the u64 maximum read, and "-0" reads as 0. A literal with a fraction
// or exponent is reported as floating point even when whole ("1e3" as `1000.0`), and so is a value
// past the u64 maximum.
TEST(RecordNumbers, U64TakesWholeNumbersInRange) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> read;
    const char* error;
  };
  const Case cases[] = {
      {"0", 0, nullptr},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max(), nullptr},
      {"-0", 0, nullptr},
      {"-1", std::nullopt, "invalid value: integer `-1`, expected u64 at value"},
      {"1.0", std::nullopt, "invalid type: floating point `1.0`, expected u64 at value"},
      {"1e3", std::nullopt, "invalid type: floating point `1000.0`, expected u64 at value"},
      {"18446744073709551616", std::nullopt,
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at value"},
      {R"("1")", std::nullopt, R"(invalid type: string "1", expected u64 at value)"},
      {"null", std::nullopt, "invalid type: null, expected u64 at value"},
      {"true", std::nullopt, "invalid type: boolean `true`, expected u64 at value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto read = read_record<Box<std::uint64_t>>(json(std::string(R"({"value":)") + c.value + "}"));
    ASSERT_EQ(read.has_value(), c.read.has_value());
    if (read) {
      EXPECT_EQ(read->value, *c.read);
      // The written value must keep the unsigned JSON number type, so the u64 maximum round-trips
      // exactly.
      EXPECT_EQ(write_record(*read)["value"].type(), util::Json::value_t::number_unsigned);
    } else {
      EXPECT_EQ(read.error().message(), std::string(kShape) + c.error);
    }
  }
}

// Both i64 limits read and one past either end fails. A too-large positive value is reported as an
// integer, unlike u64 overflow, which is reported as floating point.
TEST(RecordNumbers, I64TakesWholeNumbersInRange) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> read;
  };
  const Case cases[] = {
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-250", -250},
      {"0", 0},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"2.5", std::nullopt},
      {"-1e2", std::nullopt},
      {R"("-1")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto read = read_record<Box<std::int64_t>>(json(std::string(R"({"value":)") + c.value + "}"));
    ASSERT_EQ(read.has_value(), c.read.has_value());
    if (read) {
      EXPECT_EQ(read->value, *c.read);
    }
  }
  EXPECT_EQ(error_of<Box<std::int64_t>>(R"({"value":9223372036854775808})"),
            std::string(kShape) + "invalid value: integer `9223372036854775808`, expected i64 at value");
}

// Any JSON number reads as a double. A case with nullptr only has to round-trip, e.g.
// 18446744073709551615 becomes the nearest double, 18446744073709551616.0.
TEST(RecordNumbers, F64TakesAnyNumberAndWritesAFraction) {
  struct Case {
    const char* value;
    double read;
    const char* written;  // nullptr: only check that the text reads back
  };
  const Case cases[] = {
      {"87", 87.0, "87.0"},
      {"120", 120.0, "120.0"},
      {"95.5", 95.5, "95.5"},
      {"0.1", 0.1, "0.1"},
      {"-3", -3.0, "-3.0"},
      {"1e300", 1e300, nullptr},
      {"18446744073709551615", 18446744073709551615.0, nullptr},
      {"-9223372036854775808", -9223372036854775808.0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto read = read_record<Box<double>>(json(std::string(R"({"value":)") + c.value + "}"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value, c.read);
    std::string text = util::json_text(write_record(*read)["value"]);
    if (c.written) {
      EXPECT_EQ(text, c.written);
    }
    // Re-parsing the written text must give the same double, so the writer's text, e.g. "0.1", has
    // to round-trip exactly.
    EXPECT_EQ(json(text).get<double>(), c.read);
  }
  EXPECT_EQ(error_of<Box<double>>(R"({"value":"1.5"})"),
            std::string(kShape) + R"(invalid type: string "1.5", expected f64 at value)");
  // A bool accepts only true or false; the integer 1 fails with "expected a boolean".
  EXPECT_EQ(error_of<Box<bool>>(R"({"value":1})"),
            std::string(kShape) + "invalid type: integer `1`, expected a boolean at value");
}

// The canonical object form: each successful read below must write back to exactly this text,
// whatever the input order, form or extra members.
const char* kCredit =
    R"({"chainId":42161,"creditAccount":"0xa","token":"0xb","settler":"0xc","standardArbitration":"0xd"})";

TEST(RecordForms, ObjectAndArrayForms) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // nullptr: reads
  };
  // CreditInfo's array form needs exactly 5 elements even though its last member is optional,
  // unlike Flag and Overview. A string, number or null in place of the record fails with no path,
  // while an element error names its member, e.g. token.
  const Case cases[] = {
      {"object", kCredit, nullptr},
      {"unknown members are ignored",
       R"({"x":[1,{}],"chainId":42161,"creditAccount":"0xa","token":"0xb","settler":"0xc",)"
       R"("standardArbitration":"0xd","y":null})",
       nullptr},
      {"array with every member", R"([42161,"0xa","0xb","0xc","0xd"])", nullptr},
      {"array one too long", R"([42161,"0xa","0xb","0xc","0xd",1])",
       "invalid length 6, expected struct CreditInfo with 5 elements"},
      {"array one short, optional last member", R"([42161,"0xa","0xb","0xc"])",
       "invalid length 4, expected struct CreditInfo with 5 elements"},
      {"empty array", "[]", "invalid length 0, expected struct CreditInfo with 5 elements"},
      {"array element of the wrong type", R"([42161,"0xa",7,"0xc","0xd"])",
       "invalid type: integer `7`, expected a string at token"},
      {"a string", R"("0xa")", R"(invalid type: string "0xa", expected struct CreditInfo)"},
      {"a number", "5", "invalid type: integer `5`, expected struct CreditInfo"},
      {"null", "null", "invalid type: null, expected struct CreditInfo"},
      {"missing member", R"({"creditAccount":"0xa","token":"0xb","settler":"0xc"})", "missing field `chainId`"},
      {"required member null", R"({"chainId":1,"creditAccount":null,"token":"0xb","settler":"0xc"})",
       "invalid type: null, expected a string at creditAccount"},
      {"snake_case names are not read", R"({"chain_id":1,"credit_account":"0xa","token":"0xb","settler":"0xc"})",
       "missing field `chainId`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_record<CreditInfo>(json(c.text));
    // On an unexpected success or failure, the error message is streamed into the assertion
    // output.
    ASSERT_EQ(read.has_value(), c.error == nullptr) << (read ? "" : read.error().message());
    if (read) {
      EXPECT_EQ(util::json_text(write_record(*read)), kCredit);
    } else {
      EXPECT_EQ(read.error().message(), std::string(kShape) + c.error);
    }
  }
}

// A count of one is written as "1 element", in the singular.
TEST(RecordForms, LengthTextsCountElements) {
  EXPECT_EQ(error_of<Box<bool>>("[]"), std::string(kShape) + "invalid length 0, expected struct Box with 1 element");
  EXPECT_EQ(error_of<Box<bool>>("[true,false]"),
            std::string(kShape) + "invalid length 2, expected struct Box with 1 element");
  auto read = read_record<Box<bool>>(json("[true]"));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->value);
}

// Absent, null, and null in the array form all give nullopt, and each writes back with an explicit
// "standardArbitration":null.
TEST(RecordForms, OptionalMembersAbsentOrNullAreNone) {
  for (const char* text : {R"({"chainId":0,"creditAccount":"a","token":"b","settler":"c"})",
                           R"({"chainId":0,"creditAccount":"a","token":"b","settler":"c","standardArbitration":null})",
                           R"([0,"a","b","c",null])"}) {
    SCOPED_TRACE(text);
    auto read = read_record<CreditInfo>(json(text));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->standard_arbitration, std::nullopt);
    EXPECT_EQ(util::json_text(write_record(*read)),
              R"({"chainId":0,"creditAccount":"a","token":"b","settler":"c","standardArbitration":null})");
  }
  // A present value of the wrong type fails instead of being treated as none.
  EXPECT_EQ(error_of<CreditInfo>(
                R"({"chainId":0,"creditAccount":"a","token":"b","settler":"c","standardArbitration":1})"),
            std::string(kShape) + "invalid type: integer `1`, expected a string at standardArbitration");
}

// Only the last occurrence of a repeated name is decoded, so the earlier string "first" causes no
// error. A trailing null does fail, because it is the value kept.
TEST(RecordForms, RepeatedNamesKeepTheLastValue) {
  auto read = read_record<CreditInfo>(
      json(R"({"chainId":"first","creditAccount":"a","token":"b","settler":"c","chainId":7})"));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->chain_id, 7u);
  EXPECT_EQ(error_of<CreditInfo>(R"({"chainId":7,"creditAccount":"a","token":"b","settler":"c","chainId":null})"),
            std::string(kShape) + "invalid type: null, expected u64 at chainId");
}

// A string in an error text is cut to its first 40 characters and followed by an ellipsis, so the
// tail beyond them never appears in the message.
TEST(RecordForms, StringsInErrorsAreShortExcerpts) {
  std::string secret = std::string(40, 'a') + "SECRET-TAIL";
  std::string message = error_of<Box<std::uint64_t>>(R"({"value":")" + secret + R"("})");
  EXPECT_EQ(message,
            std::string(kShape) + "invalid type: string \"" + std::string(40, 'a') + "…\", expected u64 at value");
  EXPECT_EQ(message.find("SECRET"), std::string::npos);
}

// The smallest Overview that reads: only its two members with no default.
const char* kMinimalOverview = R"({"wallet":"w","claimableRewardsWei":"5"})";

TEST(RecordDefaults, AbsentTakesTheDefaultNullFails) {
  auto read = read_record<Overview>(json(kMinimalOverview));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_FALSE(read->connected);
  EXPECT_TRUE(read->flags.empty());
  // The writer emits every member, with null for empty optionals and [] for empty lists.
  EXPECT_EQ(util::json_text(write_record(*read)),
            R"({"wallet":"w","connected":false,"jobsServed":null,"claimableRewardsWei":"5",)"
            R"("reputation":null,"flags":[],"ttftMs":[]})");

  struct Case {
    const char* member;
    const char* error;
  };
  const Case cases[] = {
      {R"("connected":null)", "invalid type: null, expected a boolean at connected"},
      {R"("flags":null)", "invalid type: null, expected a sequence at flags"},
      {R"("ttftMs":{})", "invalid type: map, expected a sequence at ttftMs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    EXPECT_EQ(error_of<Overview>(std::string(R"({"wallet":"w","claimableRewardsWei":"5",)") + c.member + "}"),
              std::string(kShape) + c.error);
  }
}

// Early stopping lets the array omit trailing optional or defaulted members only; a nested Flag
// array follows its own record's rule and reports its own path.
TEST(RecordDefaults, ArrayMayStopBeforeTrailingDefaultedMembersOnly) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"(["w",true,null,"5"])", nullptr},
      {R"(["w",true,null,"5",{"composite":1,"stake":2}])", nullptr},
      {R"(["w",true,null,"5",null,[],[]])", nullptr},
      {R"(["w",true,null])", "invalid length 3, expected struct Overview with 7 elements"},
      {R"(["w"])", "invalid length 1, expected struct Overview with 7 elements"},
      {R"(["w",true,null,"5",null,[],[],1])", "invalid length 8, expected struct Overview with 7 elements"},
      {R"({"wallet":"w","claimableRewardsWei":"5","flags":[[1,"k"],[2,"k",-5,"n"],{"id":3,"kind":"k"}]})", nullptr},
      {R"({"wallet":"w","claimableRewardsWei":"5","flags":[[1]]})",
       "invalid length 1, expected struct Flag with 4 elements at flags[0]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_record<Overview>(json(c.text));
    ASSERT_EQ(read.has_value(), c.error == nullptr) << (read ? "" : read.error().message());
    if (!read) {
      EXPECT_EQ(read.error().message(), std::string(kShape) + c.error);
    }
  }
  // A four-element form leaves reputation empty and the lists empty, while jobsServed takes the 3
  // given.
  auto short_form = read_record<Overview>(json(R"(["w",true,3,"5"])"));
  ASSERT_TRUE(short_form);
  EXPECT_TRUE(short_form->connected);
  EXPECT_EQ(short_form->jobs_served, 3u);
  EXPECT_EQ(short_form->reputation.has_value(), false);
  EXPECT_TRUE(short_form->ttft_ms.empty());
}

// Paths join nested members with dots and list entries with [i]. A missing-field error names the
// path of the record that lacks the member, e.g. flags[1].
TEST(RecordNesting, ErrorsNameTheirPath) {
  struct Case {
    const char* member;
    const char* error;
  };
  const Case cases[] = {
      {R"("flags":[{"id":1,"kind":"k"},{"id":2}])", "missing field `kind` at flags[1]"},
      {R"("flags":[{"id":-1,"kind":"k"}])", "invalid value: integer `-1`, expected u64 at flags[0].id"},
      {R"("flags":[{"id":1,"kind":"k","reviewedAt":1.5}])",
       "invalid type: floating point `1.5`, expected i64 at flags[0].reviewedAt"},
      {R"("flags":[[1,"k",null,2]])", "invalid type: integer `2`, expected a string at flags[0].note"},
      {R"("flags":["k"])", R"(invalid type: string "k", expected struct Flag at flags[0])"},
      {R"("flags":{"id":1})", "invalid type: map, expected a sequence at flags"},
      {R"("ttftMs":[1,"x"])", R"(invalid type: string "x", expected f64 at ttftMs[1])"},
      {R"("ttftMs":[1,null])", "invalid type: null, expected f64 at ttftMs[1]"},
      {R"("reputation":"high")", R"(invalid type: string "high", expected struct Reputation at reputation)"},
      {R"("reputation":{"composite":1})", "missing field `stake` at reputation"},
      {R"("reputation":[1,true])", "invalid type: boolean `true`, expected f64 at reputation.stake"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    EXPECT_EQ(error_of<Overview>(std::string(R"({"wallet":"w","claimableRewardsWei":"5",)") + c.member + "}"),
              std::string(kShape) + c.error);
  }
}

// Input member order does not matter and strings keep their spaces. A nested record given in array
// form, and each list entry, is written as an object in declaration order.
TEST(RecordWriting, DeclarationOrderNestedRecordsAndLists) {
  auto read = read_record<Overview>(json(
      R"({"ttftMs":[120,95.5],"flags":[[2,"late"]],"reputation":[87,1e-3],"claimableRewardsWei":" 5 ",)"
      R"("jobsServed":0,"connected":true,"wallet":" w "})"));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(util::json_text(write_record(*read)),
            R"({"wallet":" w ","connected":true,"jobsServed":0,"claimableRewardsWei":" 5 ",)"
            R"("reputation":{"composite":87.0,"stake":0.001},)"
            R"("flags":[{"id":2,"kind":"late","reviewedAt":null,"note":null}],"ttftMs":[120.0,95.5]})");
  // write_value writes a list on its own, with each Flag as an object and an empty list as [].
  EXPECT_EQ(util::json_text(write_value(read->flags)), R"([{"id":2,"kind":"late","reviewedAt":null,"note":null}])");
  EXPECT_EQ(util::json_text(write_value(std::vector<Flag>{})), "[]");
}

// check_non_empty fails on strings made only of Unicode White_Space. check_wei_decimal needs one
// or more ASCII digits with no sign, space, dot or exponent, but leading zeros and any length
// pass. check_decimal_number allows digits with at most one dot, so even "." alone passes.
TEST(RecordChecks, TheThreeFormsAsTheTextDefinesThem) {
  using CheckFn = std::optional<GatewayError> (*)(std::string_view, std::string_view);
  struct Case {
    CheckFn check;
    std::string text;
    bool passes;
  };
  const Case cases[] = {
      {check_non_empty, "x", true},
      {check_non_empty, " ok ", true},
      {check_non_empty, "", false},
      {check_non_empty, "   ", false},
      {check_non_empty, "\t\r\n", false},
      {check_non_empty, "\xC2\xA0\xE2\x80\x83\xE3\x80\x80", false},  // no-break, em and ideographic spaces
      {check_non_empty, "\xE2\x80\x8B", true},                      // zero-width space is not White_Space
      {check_wei_decimal, "0", true},
      {check_wei_decimal, "007", true},
      {check_wei_decimal, std::string(100, '9'), true},
      {check_wei_decimal, "", false},
      {check_wei_decimal, "+1", false},
      {check_wei_decimal, "-1", false},
      {check_wei_decimal, " 1", false},
      {check_wei_decimal, "1 ", false},
      {check_wei_decimal, "1.5", false},
      {check_wei_decimal, "1e18", false},
      {check_wei_decimal, "0x1f", false},
      {check_wei_decimal, "\xD9\xA1", false},  // ARABIC-INDIC DIGIT ONE
      {check_decimal_number, "7", true},
      {check_decimal_number, "12.5", true},
      {check_decimal_number, "12.", true},
      {check_decimal_number, ".5", true},
      {check_decimal_number, ".", true},
      {check_decimal_number, "", false},
      {check_decimal_number, "1.2.3", false},
      {check_decimal_number, "..", false},
      {check_decimal_number, "-1", false},
      {check_decimal_number, "+1", false},
      {check_decimal_number, "1e18", false},
      {check_decimal_number, " 12", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    // The second argument is used only as the member name in the failure message.
    auto failure = c.check(c.text, "field_x");
    ASSERT_EQ(!failure, c.passes);
    if (!failure) continue;
    EXPECT_EQ(failure->kind(), GatewayErrorKind::UnexpectedShape);
    // The expected message depends on the function being tested and begins with the name given,
    // here field_x.
    std::string expected = c.check == check_non_empty      ? "field_x must be a non-empty string"
                           : c.check == check_wei_decimal ? "field_x must be a decimal wei string"
                                                          : "field_x must be a decimal number string";
    EXPECT_EQ(failure->message(), expected);
  }
}

// Once a failure is held, later checks in the chain leave it unchanged. An empty optional is
// skipped, while a present one is checked like a plain string.
TEST(RecordChecks, FirstFailureInOrderWins) {
  std::optional<std::string> none, bad = "1.5";
  EXPECT_EQ(Checks().non_empty("", "a").wei_decimal("x", "b").result()->message(), "a must be a non-empty string");
  EXPECT_EQ(Checks().wei_decimal(none, "skipped").decimal_number("1..", "c").result()->message(),
            "c must be a decimal number string");
  EXPECT_EQ(Checks().wei_decimal(bad, "d").result()->message(), "d must be a decimal wei string");
  EXPECT_FALSE(Checks().non_empty("x", "a").wei_decimal("1", "b").decimal_number(".", "c").result());

  // The second flag fails, because a kind of only spaces counts as empty, and the third is never
  // checked.
  std::vector<Flag> flags{{.id = 1, .kind = "k"}, {.id = 2, .kind = " "}, {.id = 3, .kind = ""}};
  EXPECT_EQ(Checks().each(flags).result()->message(), "kind must be a non-empty string");
  // each takes either a member-function pointer or any callable, and uses the record's own check
  // when given none.
  EXPECT_EQ(Checks().each(flags, &Flag::check).result()->message(), "kind must be a non-empty string");
  int seen = 0;
  auto counted = [&](const Flag& f) { ++seen; return f.check(); };
  Checks().each(flags, counted);
  EXPECT_EQ(seen, 2);  // stops at the first failing entry
  // An empty optional record passes; a present Flag with the default empty kind fails its check.
  EXPECT_FALSE(Checks().record(std::optional<Flag>()).result());
  EXPECT_TRUE(Checks().record(std::optional<Flag>(Flag{})).result());
}

// read_checked decodes the whole record before any check runs, so a decoding error anywhere is
// reported instead of an earlier check failure. Decoding errors carry the kShape prefix and check
// failures do not, though both are of kind UnexpectedShape.
TEST(RecordChecks, ReadCheckedDecodesEverythingBeforeChecking) {
  struct Case {
    const char* text;
    const char* message;  // nullptr: passes
  };
  const Case cases[] = {
      {kMinimalOverview, nullptr},
      {R"({"wallet":" ","claimableRewardsWei":"x"})", "wallet must be a non-empty string"},
      {R"({"wallet":"w","claimableRewardsWei":" 5"})", "claimableRewardsWei must be a decimal wei string"},
      {R"({"wallet":"w","claimableRewardsWei":"5","flags":[[1,"a"],[2,""],[3,""]]})",
       "kind must be a non-empty string"},
      // A check would fail on the first flag, but the second does not decode.
      {R"({"wallet":" ","claimableRewardsWei":"5","flags":[[1,""],[2]]})",
       "unexpected response shape: invalid length 1, expected struct Flag with 4 elements at flags[1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_checked<Overview>(json(c.text));
    ASSERT_EQ(read.has_value(), c.message == nullptr);
    if (!read) {
      EXPECT_EQ(read.error().kind(), GatewayErrorKind::UnexpectedShape);
      EXPECT_EQ(read.error().message(), c.message);
    }
  }
}

}  // namespace
}  // namespace velmora::gateway
