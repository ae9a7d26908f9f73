/*
 * Tests get_usage, which reads a usage summary for a credential through the client's cache, and
 * checks that summary directly with read_checked. It also tests read_record<FaucetResult> and
 * request_faucet. The usage client runs on a ManualClock shared with the test, so cache lifetimes
 * are driven by advance() rather than real time. Request counts on the fake show when an answer
 * came from the cache and when it came from a new request.
 */
#include <gtest/gtest.h>

#include "doubles.hpp"
#include "fake_gateway.hpp"
#include "gateway/usage.hpp"

namespace velmora::gateway {
namespace {

using testing::FakeGateway;
using testing::FakeResponse;
using testing::json_response;
using namespace std::chrono_literals;

std::string shape(std::string_view e) { return "unexpected response shape: " + std::string(e); }

// The test and the client share the clock, so advance() here moves the cache's idea of time.
class Usage : public ::testing::Test {
 protected:
  std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
  FakeGateway fake;
  GatewayClient client = *GatewayClient::create(fake.url(), clock);
  GatewayAuth cookie = GatewayAuth::cookie(util::Secret(std::string("sess-1")));
};

// write_record emits the fields in the order wallet, jobs, tokens, spentWei, which differs from
// the body's order. The usage request is a GET with an empty body and the cookie header.
TEST_F(Usage, ReadsTheSummaryForTheCredentialThroughTheCache) {
  fake.on("GET", "/v1/usage",
          {json_response(200, R"({"spentWei":"1250000000000000000","tokens":48213,"jobs":12,)"
                              R"("wallet":" 0x52908400098527886E0F7030069857D2E4169EE7","tier":"pro"})")});
  auto usage = get_usage(client, cookie);
  ASSERT_TRUE(usage) << usage.error().debug();
  EXPECT_EQ(*usage, (UsageSummary{.wallet = " 0x52908400098527886E0F7030069857D2E4169EE7",
                                  .jobs = 12,
                                  .tokens = 48213,
                                  .spent_wei = "1250000000000000000"}));
  EXPECT_EQ(util::json_text(write_record(*usage)),
            R"({"wallet":" 0x52908400098527886E0F7030069857D2E4169EE7","jobs":12,"tokens":48213,)"
            R"("spentWei":"1250000000000000000"})");
  auto log = fake.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/v1/usage");
  EXPECT_EQ(log[0].header("cookie"), "velm_session=sess-1");
  EXPECT_EQ(log[0].body, "");

  // Kept under the credential's own key for the usage lifetime.
  bool fetched = false;
  // The entry sits under "usage:" plus the credential's cache_key. Looking it up directly returns
  // the stored Json without running the fetch lambda.
  auto stored = client.cache().cached_fetch("usage:" + cookie.cache_key(), 15s, [&] {
    fetched = true;
    return GatewayCache::Outcome(util::Json());
  });
  EXPECT_FALSE(fetched);
  EXPECT_EQ((*stored)["jobs"], 12);
  // At 14 seconds the entry is still served from the cache. At 15 seconds it has expired, which
  // the second GET proves, so an entry lives for strictly less than its 15-second lifetime.
  clock->advance(14s);
  ASSERT_TRUE(get_usage(client, cookie));
  EXPECT_EQ(fake.count("GET", "/v1/usage"), 1u);
  clock->advance(1s);
  ASSERT_TRUE(get_usage(client, cookie));
  EXPECT_EQ(fake.count("GET", "/v1/usage"), 2u);

  // Another credential never sees this one's answer, even for the same token.
  ASSERT_TRUE(get_usage(client, GatewayAuth::bearer(util::Secret(std::string("sess-1")))));
  ASSERT_TRUE(get_usage(client, GatewayAuth::none()));
  auto all = fake.requests();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[2].header("authorization"), "Bearer sess-1");
  EXPECT_FALSE(all[3].header("cookie"));
  EXPECT_FALSE(all[3].header("authorization"));
}

TEST_F(Usage, RetriesOnceAndKeepsNoError) {
  // The 503 is retried once and the 200 that follows is read. Its four-element array fills the
  // fields by position.
  fake.on("GET", "/v1/usage", {json_response(503, "{}"), json_response(200, R"(["0xa",0,0,"0"])")});
  auto usage = get_usage(client, cookie);
  ASSERT_TRUE(usage) << usage.error().debug();
  EXPECT_EQ(fake.count("GET", "/v1/usage"), 2u);
  EXPECT_EQ(util::json_text(write_record(*usage)), R"({"wallet":"0xa","jobs":0,"tokens":0,"spentWei":"0"})");

  FakeGateway down;
  auto other = *GatewayClient::create(down.url(), clock);
  down.on("GET", "/v1/usage", {json_response(503, "{}")});
  // Each failing call makes two requests, its first try and one retry. Two calls give 4, so the
  // error was not kept in the cache.
  EXPECT_EQ(get_usage(other, cookie).error().kind(), GatewayErrorKind::NoEligibleNodes);
  EXPECT_EQ(get_usage(other, cookie).error().kind(), GatewayErrorKind::NoEligibleNodes);
  EXPECT_EQ(down.count("GET", "/v1/usage"), 4u) << "a failure is not cached";
}

TEST_F(Usage, RefusesSummariesOfAnotherShapeOrFailingTheirChecks) {
  struct Case {
    std::string body;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {R"({"wallet":"0xa","jobs":0,"tokens":0,"spentWei":"0"})", ""},
      {R"({"wallet":"0xa","jobs":1,"jobs":2,"tokens":18446744073709551615,"spentWei":"007"})", ""},
      {R"({"jobs":1,"tokens":2,"spentWei":"3"})", shape("missing field `wallet`")},
      {R"({"wallet":"0xa","jobs":1,"tokens":2,"spent_wei":"3"})", shape("missing field `spentWei`")},
      {R"({"wallet":"0xa","jobs":3.0,"tokens":2,"spentWei":"3"})",
       shape("invalid type: floating point `3.0`, expected u64 at jobs")},
      {R"({"wallet":"0xa","jobs":-1,"tokens":2,"spentWei":"3"})",
       shape("invalid value: integer `-1`, expected u64 at jobs")},
      {R"({"wallet":"0xa","jobs":1,"tokens":"2","spentWei":"3"})",
       shape(R"(invalid type: string "2", expected u64 at tokens)")},
      {R"({"wallet":"0xa","jobs":1,"tokens":18446744073709551616,"spentWei":"3"})",
       shape("invalid type: floating point `1.8446744073709552e+19`, expected u64 at tokens")},
      {R"({"wallet":"0xa","jobs":1,"tokens":2,"spentWei":1.5})",
       shape("invalid type: floating point `1.5`, expected a string at spentWei")},
      {R"({"wallet":null,"jobs":1,"tokens":2,"spentWei":"3"})", shape("invalid type: null, expected a string at wallet")},
      {R"(["0xa",1,2])", shape("invalid length 3, expected struct UsageSummary with 4 elements")},
      {R"("0xa")", shape(R"(invalid type: string "0xa", expected struct UsageSummary)")},
      {R"({"wallet":" \u3000","jobs":1,"tokens":2,"spentWei":"x"})", "wallet must be a non-empty string"},
      {R"({"wallet":"0xa","jobs":1,"tokens":2,"spentWei":"1.5"})", "spent_wei must be a decimal wei string"},
      {R"({"wallet":"0xa","jobs":1,"tokens":2,"spentWei":""})", "spent_wei must be a decimal wei string"},
      {R"({"wallet":"0xa","jobs":1,"tokens":2,"spentWei":" 1"})", "spent_wei must be a decimal wei string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto usage = read_checked<UsageSummary>(util::Json::parse(c.body));
    if (c.error.empty()) {
      EXPECT_TRUE(usage) << usage.error().debug();
    } else {
      ASSERT_FALSE(usage);
      EXPECT_EQ(usage.error().debug(), GatewayError::unexpected_shape(c.error).debug());
    }
  }
  // A member given twice keeps its last value here, and a bad answer fails
  // every read of its key until it expires.
  fake.on("GET", "/v1/usage", {json_response(200, std::string(cases[1].body))});
  // cases[1] gives jobs twice, first 1 and then 2, and the value read is 2.
  EXPECT_EQ(get_usage(client, cookie)->jobs, 2u);
  // std::end(cases)[-1] is the last case, the answer with a spentWei of " 1".
  fake.on("GET", "/v1/usage", {json_response(200, std::string(std::end(cases)[-1].body))});
  auto none = GatewayAuth::none();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(get_usage(client, none).error().debug(),
              GatewayError::unexpected_shape("spent_wei must be a decimal wei string").debug());
  }
  // The total is 2: one request for the cookie call above and one for both uncredentialed calls.
  // The second uncredentialed call therefore reused the cached failure.
  EXPECT_EQ(fake.count("GET", "/v1/usage"), 2u);
}

TEST(FaucetResult, ReadsAllOrNoneOfItsTextsAndWritesNullForNone) {
  struct Case {
    std::string body;
    std::string written;  // a failed read: the error message
    bool read = true;
  };
  // ok must be a boolean. The four texts may each be missing or null, and either way they are
  // written as null. An empty string stays "". Unknown members such as message, velmTx and ethTx
  // are ignored. The output order is ok, velm_tx, eth_tx, velm, eth. The array form needs exactly
  // five elements and takes the texts exactly as given, spaces included.
  const Case cases[] = {
      {R"({"ok":true,"velm_tx":"0x9a1f","eth_tx":"0x77c2","velm":"100","eth":"0.01","message":"sent"})",
       R"({"ok":true,"velm_tx":"0x9a1f","eth_tx":"0x77c2","velm":"100","eth":"0.01"})"},
      {R"({"ok":true})", R"({"ok":true,"velm_tx":null,"eth_tx":null,"velm":null,"eth":null})"},
      {R"({"ok":false,"velm_tx":null,"eth":""})", R"({"ok":false,"velm_tx":null,"eth_tx":null,"velm":null,"eth":""})"},
      {R"({"ok":true,"velmTx":"0x9a1f","ethTx":"0x77c2"})",
       R"({"ok":true,"velm_tx":null,"eth_tx":null,"velm":null,"eth":null})"},
      {R"([true," a ",null,"1","2"])", R"({"ok":true,"velm_tx":" a ","eth_tx":null,"velm":"1","eth":"2"})"},
      {R"({"velm_tx":"0x9a1f"})", shape("missing field `ok`"), false},
      {R"({"ok":null})", shape("invalid type: null, expected a boolean at ok"), false},
      {R"({"ok":"true"})", shape(R"(invalid type: string "true", expected a boolean at ok)"), false},
      {R"({"ok":true,"eth":1})", shape("invalid type: integer `1`, expected a string at eth"), false},
      {R"([true,null,null,null])", shape("invalid length 4, expected struct FaucetResult with 5 elements"), false},
      {R"(1)", shape("invalid type: integer `1`, expected struct FaucetResult"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto result = read_record<FaucetResult>(util::Json::parse(c.body));
    if (c.read) {
      ASSERT_TRUE(result) << result.error().debug();
      EXPECT_EQ(util::json_text(write_record(*result)), c.written);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().debug(), GatewayError::unexpected_shape(c.written).debug());
    }
  }
}

class Faucet : public ::testing::Test {
 protected:
  FakeGateway fake;
  GatewayClient client = *GatewayClient::create(fake.url());
};

// The address is posted exactly as given, surrounding spaces and the empty string included, inside
// an object with one address member. No cookie or authorization header is sent. The single
// registered answer serves both calls.
TEST_F(Faucet, PostsTheAddressAsGivenWithoutCredentials) {
  fake.on("POST", "/v1/faucet", {json_response(200, R"({"ok":true,"velm_tx":"0x9a1f","eth_tx":"0x77c2"})")});
  for (std::string address : {std::string(" 0xAbC1 "), std::string()}) {
    auto result = request_faucet(client, address);
    ASSERT_TRUE(result) << result.error().debug();
    EXPECT_EQ(*result, (FaucetResult{.ok = true, .velm_tx = "0x9a1f", .eth_tx = "0x77c2"}));
    auto last = fake.requests().back();
    EXPECT_EQ(last.target, "/v1/faucet");
    EXPECT_EQ(last.body, util::json_text(util::Json{{"address", address}}));
    EXPECT_FALSE(last.header("cookie"));
    EXPECT_FALSE(last.header("authorization"));
  }
  EXPECT_EQ(fake.requests()[0].body, R"({"address":" 0xAbC1 "})");
}

TEST_F(Faucet, RefusesARepeatedMemberAndIsNeverRetried) {
  struct Case {
    const char* name;
    std::vector<FakeResponse> answers;
    std::optional<GatewayError> error;  // nullopt: a record with `ok` false
  };
  // A repeated member is refused here. ok false comes back as a record for the caller to judge.
  // The 503 and the 429 each keep the gateway's error.message as their text.
  const Case cases[] = {
      {"repeated member", {json_response(200, R"({"ok":true,"velm_tx":"a","velm_tx":"b"})")},
       GatewayError::unexpected_shape(shape("duplicate field `velm_tx`"))},
      {"ok false is a record here; the caller judges it", {json_response(200, R"({"ok":false})")}, std::nullopt},
      {"503 then 200", {json_response(503, R"({"error":{"message":"busy"}})"), json_response(200, R"({"ok":true})")},
       GatewayError(GatewayErrorKind::NoEligibleNodes, "busy")},
      {"429 kept for the caller to reword", {json_response(429, R"({"error":{"message":"one claim per day"}})")},
       GatewayError(GatewayErrorKind::RateLimited, "one claim per day")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGateway gateway;
    auto fresh = *GatewayClient::create(gateway.url());
    gateway.on("POST", "/v1/faucet", c.answers);
    auto result = request_faucet(fresh, "0xa");
    // Exactly one request per case, even when a 200 is queued behind the 503, so the faucet call
    // is never retried.
    EXPECT_EQ(gateway.count("POST", "/v1/faucet"), 1u);
    if (!c.error) {
      ASSERT_TRUE(result) << result.error().debug();
      EXPECT_FALSE(result->ok);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().debug(), c.error->debug());
    }
  }
}

}  // namespace
}  // namespace velmora::gateway
