/*
 * Tests create_spending_cap_session and parse_cap_payload. The caller's payload text must parse as
 * exactly one JSON value; it is re-serialised with sorted keys and posted to /v1/sessions under
 * the given credential. The answer is read into a SpendingCapSessionResponse, whose fields pass
 * shape checks and content checks. A payload that fails to parse is refused before anything is
 * sent, and the session request is never retried.
 */
#include <gtest/gtest.h>

#include "fake_gateway.hpp"
#include "gateway/spending_cap.hpp"

namespace velmora::gateway {
namespace {

using testing::FakeGateway;
using testing::FakeResponse;
using testing::json_response;

// Every numeric field is a JSON string, so values are read as decimal text. 250000000000000000000
// is larger than the u64 maximum of 18446744073709551615 and could not be held as a u64. The
// leading zeros in nonce and the leading space in requester must survive reading and writing
// unchanged.
constexpr const char* kAnswer =
    R"({"deadline":"1765657200","maxSpendWei":"250000000000000000000","nonce":"00123","ok":true,)"
    R"("requester":" 0x52908400098527886E0F7030069857D2E4169EE7","sessionId":"cs_81f2",)"
    R"("settler":"0x5FbDB2315678afecb367f032d93F642f64180aa3"})";

class SpendingCap : public ::testing::Test {
 protected:
  FakeGateway fake;
  GatewayClient client = *GatewayClient::create(fake.url());
  // A cookie credential is sent as the header "velm_session=sess-1".
  GatewayAuth session = GatewayAuth::cookie(util::Secret(std::string("sess-1")));

  // The default payload is a small valid object, for tests that care only about the answer.
  auto open(std::string_view payload = R"({"cap":{}})") {
    return create_spending_cap_session(client, session, payload);
  }
};

// The payload is out of key order at every level, keeps the whole float 1.0, and is wrapped in
// whitespace that includes a multibyte character. The posted body sorts keys inside nested objects
// and inside objects within arrays, leaves array order alone, and writes 1.0 as 1.0 rather than 1.
// serialize() and write_record must agree, and both write the fields in declaration order: ok,
// requester, settler, nonce, maxSpendWei, deadline.
TEST_F(SpendingCap, PostsThePayloadWithSortedKeysAndWritesTheAnswerInDeclarationOrder) {
  fake.on("POST", "/v1/sessions", {json_response(200, kAnswer)});
  // Keys out of order at every level, a whole float, white space around it all.
  auto opened = open(
      "\n  {\"signature\":\"0xabc\",\"cap\":{\"settler\":\"0x5F\",\"maxSpendWei\":\"250\",\"deadline\":1765657200,"
      "\"nonce\":\"7\"},\"domain\":{\"version\":\"1\",\"chainId\":421614,\"name\":\"Velmora\"},"
      "\"weights\":[{\"b\":2,\"a\":1.0}]}\r\n\xC2\xA0");
  ASSERT_TRUE(opened) << opened.error().debug();
  EXPECT_EQ(*opened, (SpendingCapSessionResponse{.ok = true,
                                                  .requester = " 0x52908400098527886E0F7030069857D2E4169EE7",
                                                  .settler = "0x5FbDB2315678afecb367f032d93F642f64180aa3",
                                                  .nonce = "00123",
                                                  .max_spend_wei = "250000000000000000000",
                                                  .deadline = "1765657200"}));
  const std::string written =
      R"({"ok":true,"requester":" 0x52908400098527886E0F7030069857D2E4169EE7",)"
      R"("settler":"0x5FbDB2315678afecb367f032d93F642f64180aa3","nonce":"00123",)"
      R"("maxSpendWei":"250000000000000000000","deadline":"1765657200"})";
  EXPECT_EQ(opened->serialize(), written);
  EXPECT_EQ(util::json_text(write_record(*opened)), written);

  auto log = fake.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/v1/sessions");
  EXPECT_EQ(log[0].body,
            R"({"cap":{"deadline":1765657200,"maxSpendWei":"250","nonce":"7","settler":"0x5F"},)"
            R"("domain":{"chainId":421614,"name":"Velmora","version":"1"},"signature":"0xabc",)"
            R"("weights":[{"a":1.0,"b":2}]})");
  EXPECT_EQ(log[0].header("cookie"), "velm_session=sess-1");
  EXPECT_EQ(log[0].header("content-type"), "application/json");
}

// Any single top-level value is accepted: an array, a bare string or an object. Surrounding
// whitespace is dropped, multibyte separators included, and the body is the compact sorted form.
// One answer is registered before the loop and serves every call. A bearer credential becomes
// "Bearer tok", and GatewayAuth::none() sends neither a cookie nor an authorization header.
TEST_F(SpendingCap, PostsAnyOneJsonValueAndTheCredentialAsGiven) {
  struct Case {
    std::string payload, body;
  };
  const Case cases[] = {
      {R"([3,{"b":1,"a":2}])", R"([3,{"a":2,"b":1}])"},
      {R"( "cap" )", R"("cap")"},
      {"{\"z\":null,\"a\":false}\n", R"({"a":false,"z":null})"},
      {"\xE3\x80\x80{}\xE2\x80\xA8", "{}"},
  };
  fake.on("POST", "/v1/sessions", {json_response(200, kAnswer)});
  auto bearer = GatewayAuth::bearer(util::Secret(std::string("tok")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto opened = create_spending_cap_session(client, bearer, c.payload);
    ASSERT_TRUE(opened) << opened.error().debug();
    auto last = fake.requests().back();
    EXPECT_EQ(last.body, c.body);
    EXPECT_EQ(last.header("authorization"), "Bearer tok");
  }
  ASSERT_TRUE(create_spending_cap_session(client, GatewayAuth::none(), "{}"));
  EXPECT_FALSE(fake.requests().back().header("cookie"));
  EXPECT_FALSE(fake.requests().back().header("authorization"));
}

TEST_F(SpendingCap, RefusesAPayloadThatIsNotOneJsonValueAndSendsNothing) {
  struct Case {
    std::string payload;
    std::string fault;
  };
  const Case cases[] = {
      {"", "unexpected end of input; expected '[', '{', or a literal at line 1 column 1"},
      {" \t\n\xC2\xA0", "unexpected end of input; expected '[', '{', or a literal at line 1 column 1"},
      {R"({"a":1} x)", "invalid literal; expected end of input at line 1 column 9"},
      {R"({"a":1}{"b":2})", "unexpected '{'; expected end of input at line 1 column 8"},
      {"{\"a\":1}\n\"more\"", "unexpected string literal; expected end of input at line 2 column 6"},
      {"{\n  \"a\": [1,,2]\n}", "unexpected ','; expected '[', '{', or a literal at line 2 column 11"},
      {R"({"sig":"0xsecret)", "invalid string: missing closing quote at line 1 column 17"},
      {R"({"a":1e999})", "number out of range at line 1 column 10"},
      {R"({"a":nul})", "invalid literal at line 1 column 9"},
      {std::string(513, '[') + std::string(513, ']'), "nesting deeper than 512 levels at line 1 column 513"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto opened = open(c.payload);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), GatewayErrorKind::InvalidRequest);
    EXPECT_EQ(opened.error().message(), "cap payload must be valid JSON: " + c.fault);
    // The unterminated string holds the word "secret", and this check proves that no part of the
    // payload is echoed into the message.
    EXPECT_EQ(opened.error().message().find("secret"), std::string::npos) << "the payload is never quoted";
  }
  // Every refused payload stopped before sending, so the gateway saw no request.
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(parse_cap_payload(std::string(512, '[') + std::string(512, ']')));
}

TEST_F(SpendingCap, RefusesAnswersOfAnotherShapeOrFailingTheirChecks) {
  // kAnswer with one member replaced, added or removed.
  auto with = [](std::string_view key, std::optional<std::string> value) {
    auto answer = util::Json::parse(kAnswer);
    answer.erase(std::string(key));
    if (value) answer[std::string(key)] = util::Json::parse(*value);
    return util::json_text(answer);
  };
  auto shape = [](std::string e) { return "unexpected response shape: " + e; };
  struct Case {
    std::string body;
    std::string error;  // empty: read
  };
  // The accepted cases show that ok false is still a record, that settler has no emptiness check,
  // and that a decimal string of any length passes. A six-element array reads by position. Keys
  // must be in camelCase: max_spend_wei is ignored, so maxSpendWei counts as missing. nonce,
  // maxSpendWei and deadline must consist of ASCII digits only, with no sign, dot, space,
  // exponent, non-ASCII digits or empty text. The error for maxSpendWei names the field
  // max_spend_wei. The case with an empty requester and bad numbers fails on requester, so
  // requester is checked before nonce.
  const Case cases[] = {
      {with("ok", "false"), ""},
      {with("settler", R"("")"), ""},
      {with("nonce", R"("0")"), ""},
      {with("maxSpendWei", "\"" + std::string(120, '9') + "\""), ""},
      {R"([false,"0xr","0xs","1","2","3"])", ""},
      {with("ok", std::nullopt), shape("missing field `ok`")},
      {with("ok", R"("true")"), shape(R"(invalid type: string "true", expected a boolean at ok)")},
      {with("requester", "null"), shape("invalid type: null, expected a string at requester")},
      {with("deadline", "1765657200"), shape("invalid type: integer `1765657200`, expected a string at deadline")},
      {with("maxSpendWei", std::nullopt), shape("missing field `maxSpendWei`")},
      {R"({"ok":true,"requester":"0xr","settler":"0xs","nonce":"1","max_spend_wei":"1000","deadline":"3"})",
       shape("missing field `maxSpendWei`")},
      {R"({"ok":true,"requester":"0xr","settler":"0xs","nonce":"1","nonce":"2","maxSpendWei":"1","deadline":"3"})",
       shape("duplicate field `nonce`")},
      {R"([true,"0xr","0xs","1","2"])", shape("invalid length 5, expected struct SpendingCapSessionResponse with 6 elements")},
      {R"([true,"0xr","0xs","1","2","3","4"])",
       shape("invalid length 7, expected struct SpendingCapSessionResponse with 6 elements")},
      {R"(["true","0xr","0xs","1","2","3"])", shape(R"(invalid type: string "true", expected a boolean at ok)")},
      {"null", shape("invalid type: null, expected struct SpendingCapSessionResponse")},
      {with("requester", R"("\u2003 ")"), "requester must be a non-empty string"},
      {R"({"ok":true,"requester":"","settler":"0xs","nonce":"x","maxSpendWei":"x","deadline":"x"})",
       "requester must be a non-empty string"},
      {with("nonce", R"("+1")"), "nonce must be a decimal wei string"},
      {with("nonce", R"("1.0")"), "nonce must be a decimal wei string"},
      {with("nonce", R"(" 1")"), "nonce must be a decimal wei string"},
      {with("nonce", R"("")"), "nonce must be a decimal wei string"},
      {with("maxSpendWei", R"("1e18")"), "max_spend_wei must be a decimal wei string"},
      {with("maxSpendWei", R"("١٢")"), "max_spend_wei must be a decimal wei string"},
      {with("deadline", R"("-1")"), "deadline must be a decimal wei string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    fake.on("POST", "/v1/sessions", {json_response(200, c.body)});
    auto opened = open();
    if (c.error.empty()) {
      ASSERT_TRUE(opened) << opened.error().debug();
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().debug(), GatewayError::unexpected_shape(c.error).debug());
    }
  }
}

// Whatever the first answer is (a 503, a cut connection or a 401), exactly one request is made and
// its error kind is returned. Any 200 listed after it is never fetched.
TEST_F(SpendingCap, IsSentOnceWhateverTheAnswer) {
  struct Case {
    const char* name;
    std::vector<FakeResponse> answers;
    GatewayErrorKind error;
  };
  const Case cases[] = {
      {"503 then 200", {json_response(503, "{}"), json_response(200, kAnswer)}, GatewayErrorKind::NoEligibleNodes},
      {"cut, then 200", {FakeResponse{.cut = FakeResponse::Cut::BeforeHead}, json_response(200, kAnswer)},
       GatewayErrorKind::Unreachable},
      {"401", {json_response(401, R"({"error":{"type":"unauthorized","message":"session expired"}})")},
       GatewayErrorKind::Unauthorized},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGateway gateway;
    auto fresh = *GatewayClient::create(gateway.url());
    gateway.on("POST", "/v1/sessions", c.answers);
    auto opened = create_spending_cap_session(fresh, session, "{}");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), c.error) << opened.error().debug();
    EXPECT_EQ(gateway.count("POST", "/v1/sessions"), 1u);
  }
}

}  // namespace
}  // namespace velmora::gateway
