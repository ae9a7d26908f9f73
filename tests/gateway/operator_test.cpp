/*
 * Tests how the operator overview is read, checked and written, and how it is fetched through
 * GatewayClient. The record tests parse fixed JSON, or copies changed by edits; an edit with an
 * empty value removes the member, as "wallet missing" shows. They then compare the written text or
 * the exact GatewayError. Refusals come in two kinds, both reported as unexpected_shape. Shape
 * errors carry the kShape prefix and a path such as models[1], while check failures carry a bare
 * message and run in a fixed member order. The fetch test drives a FakeGateway and a ManualClock
 * to observe retries, credential headers and a five-second cache per credential.
 */
#include <gtest/gtest.h>

#include "doubles.hpp"
#include "edits.hpp"
#include "fake_gateway.hpp"
#include "gateway/operator.hpp"
#include "operator_samples.hpp"

namespace velmora::gateway {
namespace {

using testing::FakeGateway;
using testing::json_response;
using namespace std::chrono_literals;

using namespace test_edits;

// Holds forms the reader must accept. These are integers where an f64 is expected (composite 87,
// tokensPerSecond 51), a snapshot without txHash or flagged, and a wallet padded with spaces,
// which is not blank and is kept as given. There is also a flag with reviewedAt null and no
// reviewer, a negative similarityBps, and the member uptimeSeconds, which is not in the written
// form.
constexpr std::string_view kOverview = R"({
  "wallet": "0xAb8483F64d9C6d1EcF9b849Ae677dD3315835cb2",
  "connected": true,
  "jobsServed": 1311,
  "models": [
    {"model": "llama-3.1-8b-instruct", "pricePerTokenWei": "1000000000", "tokensPerSecond": 42.5},
    {"model": "qwen2.5-7b-instruct", "pricePerTokenWei": "800000000", "tokensPerSecond": 51}
  ],
  "claimableRewardsWei": "412385000000000000",
  "reputation": {"composite": 87, "accuracy": 0.94, "uptime": 0.995, "latency": 0.81, "longevity": 0.6, "stake": 1},
  "reputationHistory": [
    {"wallet": "0xAb8483F64d9C6d1EcF9b849Ae677dD3315835cb2", "compositeBps": 8700, "accuracyBps": 9400,
     "uptimeBps": 9950, "latencyBps": 8100, "longevityBps": 6000, "stakeBps": 10000,
     "txHash": "0x9c22ff5f21f0b81b113e63f7db6da94fedef11b2119b4088b89664fb9a3cb658", "flagged": true,
     "createdAt": 1765563000},
    {"wallet": " 0xAb8483F64d9C6d1EcF9b849Ae677dD3315835cb2 ", "compositeBps": 8650, "accuracyBps": 9350,
     "uptimeBps": 9940, "latencyBps": 8000, "longevityBps": 5900, "stakeBps": 10000, "createdAt": 1765476600}
  ],
  "flags": [
    {"id": 17, "wallet": "0xAb8483F64d9C6d1EcF9b849Ae677dD3315835cb2", "kind": "latency_spike",
     "detail": "p95 over 4 s for 10 min", "createdAt": 1765600000, "reviewedAt": 1765603600,
     "reviewedBy": "0x5B38Da6a701c568545dCfcB03FcB875f56beddC4", "reviewNote": "transient upstream outage"},
    {"id": 18, "wallet": "0xAb8483F64d9C6d1EcF9b849Ae677dD3315835cb2", "kind": "missed_heartbeat", "detail": "",
     "createdAt": 1765640000, "reviewedAt": null}
  ],
  "recentVerdicts": [
    {"jobId": "job_01JF3M7Q2K", "provider": "0xAb8483F64d9C6d1EcF9b849Ae677dD3315835cb2", "similarityBps": 9712,
     "verdict": "pass", "oracleRuns": 3, "createdAt": 1765649100},
    {"jobId": "job_01JF3M7Q2P", "provider": "0xAb8483F64d9C6d1EcF9b849Ae677dD3315835cb2", "similarityBps": -250,
     "verdict": "fail", "oracleRuns": 1, "createdAt": 1765649200}
  ],
  "ttftMs": [120, 95.5, 210.25],
  "uptimeSeconds": 86400
})";

TEST(OperatorOverviewRecords, AnOverviewIsReadCheckedAndWrittenWithEveryMemberInOrder) {
  auto overview = read_operator_overview(util::Json::parse(kOverview));
  ASSERT_TRUE(overview) << overview.error().message();
  EXPECT_EQ(overview->reputation->composite, 87.0);
  EXPECT_EQ(overview->recent_verdicts[1].similarity_bps, -250);
  // In the written form, f64 members print with a fraction (87 becomes 87.0, 51 becomes 51.0). The
  // absent txHash and flagged become null and false, the flag's absent review members become null,
  // and uptimeSeconds is dropped.
  EXPECT_EQ(util::json_text(write_record(*overview)),
            R"({"wallet":"0xAb8483F64d9C6d1EcF9b849Ae677dD3315835cb2","connected":true,"jobsServed":1311,)"
            R"("models":[{"model":"llama-3.1-8b-instruct","pricePerTokenWei":"1000000000","tokensPerSecond":42.5},)"
            R"({"model":"qwen2.5-7b-instruct","pricePerTokenWei":"800000000","tokensPerSecond":51.0}],)"
            R"("claimableRewardsWei":"412385000000000000",)"
            R"("reputation":{"composite":87.0,"accuracy":0.94,"uptime":0.995,"latency":0.81,"longevity":0.6,"stake":1.0},)"
            R"("reputationHistory":[{"wallet":"0xAb8483F64d9C6d1EcF9b849Ae677dD3315835cb2","compositeBps":8700,)"
            R"("accuracyBps":9400,"uptimeBps":9950,"latencyBps":8100,"longevityBps":6000,"stakeBps":10000,)"
            R"("txHash":"0x9c22ff5f21f0b81b113e63f7db6da94fedef11b2119b4088b89664fb9a3cb658","flagged":true,)"
            R"("createdAt":1765563000},{"wallet":" 0xAb8483F64d9C6d1EcF9b849Ae677dD3315835cb2 ","compositeBps":8650,)"
            R"("accuracyBps":9350,"uptimeBps":9940,"latencyBps":8000,"longevityBps":5900,"stakeBps":10000,)"
            R"("txHash":null,"flagged":false,"createdAt":1765476600}],)"
            R"("flags":[{"id":17,"wallet":"0xAb8483F64d9C6d1EcF9b849Ae677dD3315835cb2","kind":"latency_spike",)"
            R"("detail":"p95 over 4 s for 10 min","createdAt":1765600000,"reviewedAt":1765603600,)"
            R"("reviewedBy":"0x5B38Da6a701c568545dCfcB03FcB875f56beddC4","reviewNote":"transient upstream outage"},)"
            R"({"id":18,"wallet":"0xAb8483F64d9C6d1EcF9b849Ae677dD3315835cb2","kind":"missed_heartbeat","detail":"",)"
            R"("createdAt":1765640000,"reviewedAt":null,"reviewedBy":null,"reviewNote":null}],)"
            R"("recentVerdicts":[{"jobId":"job_01JF3M7Q2K","provider":"0xAb8483F64d9C6d1EcF9b849Ae677dD3315835cb2",)"
            R"("similarityBps":9712,"verdict":"pass","oracleRuns":3,"createdAt":1765649100},)"
            R"({"jobId":"job_01JF3M7Q2P","provider":"0xAb8483F64d9C6d1EcF9b849Ae677dD3315835cb2",)"
            R"("similarityBps":-250,"verdict":"fail","oracleRuns":1,"createdAt":1765649200}],)"
            R"("ttftMs":[120.0,95.5,210.25]})");
}

TEST(OperatorOverviewRecords, TheLeastAnswerIsWrittenWithDefaultsAndNulls) {
  const char* written =
      R"({"wallet":"0xw","connected":false,"jobsServed":null,"models":[],"claimableRewardsWei":"0",)"
      R"("reputation":null,"reputationHistory":[],"flags":[],"recentVerdicts":[],"ttftMs":[]})";
  // These are three spellings of the least answer: only the two required members, the optional
  // ones given as null, and a positional array holding just the first five members. All three must
  // write the same text.
  for (const char* text : {R"({"wallet":"0xw","claimableRewardsWei":"0"})",
                           R"({"wallet":"0xw","claimableRewardsWei":"0","jobsServed":null,"reputation":null})",
                           R"(["0xw",false,null,[],"0"])"}) {
    SCOPED_TRACE(text);
    auto overview = read_operator_overview(util::Json::parse(text));
    ASSERT_TRUE(overview) << overview.error().message();
    EXPECT_EQ(util::json_text(write_record(*overview)), written);
  }
}

TEST(OperatorOverviewRecords, AnOverviewRefusesEveryBadVariantWithItsMessage) {
  struct Variant {
    const char* name;
    std::vector<Edit> edits;
    std::string message;  // "": reads and passes
  };
  const Variant variants[] = {
      {"claimableRewardsWei 0", {{"/claimableRewardsWei", R"("0")"}}, ""},
      {"snake_case optional members ignored", {{"/jobsServed", {}}, {"/jobs_served", "-1"}, {"/ttft_ms", "null"}}, ""},
      {"a flag as a five-element array", {{"/flags/1", R"([18,"0xw","kind","",1765640000])"}}, ""},
      {"a flag as a full array", {{"/flags/1", R"([18,"0xw","kind","",1,2,"0xr",null])"}}, ""},
      {"wallet missing", {{"/wallet", {}}}, kShape + "missing field `wallet`"},
      {"claimableRewardsWei in snake_case", {{"/claimableRewardsWei", {}}, {"/claimable_rewards_wei", R"("1")"}},
       kShape + "missing field `claimableRewardsWei`"},
      {"claimableRewards shortened", {{"/claimableRewardsWei", {}}, {"/claimableRewards", R"("1")"}},
       kShape + "missing field `claimableRewardsWei`"},
      {"connected null", {{"/connected", "null"}}, kShape + "invalid type: null, expected a boolean at connected"},
      {"models null", {{"/models", "null"}}, kShape + "invalid type: null, expected a sequence at models"},
      {"flags null", {{"/flags", "null"}}, kShape + "invalid type: null, expected a sequence at flags"},
      {"jobsServed -1", {{"/jobsServed", "-1"}}, kShape + "invalid value: integer `-1`, expected u64 at jobsServed"},
      {"jobsServed 2.5", {{"/jobsServed", "2.5"}},
       kShape + "invalid type: floating point `2.5`, expected u64 at jobsServed"},
      {"reputation lacking stake", {{"/reputation/stake", {}}}, kShape + "missing field `stake` at reputation"},
      {"reputation a string", {{"/reputation/accuracy", R"("0.94")"}},
       kShape + R"(invalid type: string "0.94", expected f64 at reputation.accuracy)"},
      {"reputation as a short array", {{"/reputation", "[1,2,3,4,5]"}},
       kShape + "invalid length 5, expected struct ReputationSummary with 6 elements at reputation"},
      {"a model without tokensPerSecond", {{"/models/1/tokensPerSecond", {}}},
       kShape + "missing field `tokensPerSecond` at models[1]"},
      {"compositeBps -1", {{"/reputationHistory/0/compositeBps", "-1"}},
       kShape + "invalid value: integer `-1`, expected u64 at reputationHistory[0].compositeBps"},
      {"a snapshot without createdAt", {{"/reputationHistory/1/createdAt", {}}},
       kShape + "missing field `createdAt` at reputationHistory[1]"},
      {"a snapshot with flagged null", {{"/reputationHistory/0/flagged", "null"}},
       kShape + "invalid type: null, expected a boolean at reputationHistory[0].flagged"},
      {"a snapshot as a short array", {{"/reputationHistory/0", R"(["0xw",1,2,3,4,5,6,null,false])"}},
       kShape + "invalid length 9, expected struct ReputationSnapshot with 10 elements at reputationHistory[0]"},
      {"a flag as a four-element array", {{"/flags/0", R"([18,"0xw","kind",""])"}},
       kShape + "invalid length 4, expected struct NodeFlag with 8 elements at flags[0]"},
      {"a flag's id negative", {{"/flags/0/id", "-17"}},
       kShape + "invalid value: integer `-17`, expected u64 at flags[0].id"},
      {"a verdict as a short array", {{"/recentVerdicts/0", R"(["j","p",1,"pass",1])"}},
       kShape + "invalid length 5, expected struct LayerAVerdictRow with 6 elements at recentVerdicts[0]"},
      {"a verdict's oracleRuns 1.5", {{"/recentVerdicts/1/oracleRuns", "1.5"}},
       kShape + "invalid type: floating point `1.5`, expected u64 at recentVerdicts[1].oracleRuns"},
      {"ttftMs holding a string", {{"/ttftMs/1", R"("95.5")"}},
       kShape + R"(invalid type: string "95.5", expected f64 at ttftMs[1])"},
      {"ttftMs holding null", {{"/ttftMs/0", "null"}}, kShape + "invalid type: null, expected f64 at ttftMs[0]"},
      {"wallet blank", {{"/wallet", R"(" ")"}}, "wallet must be a non-empty string"},
      {"claimableRewardsWei 1.5", {{"/claimableRewardsWei", R"("1.5")"}},
       "claimableRewardsWei must be a decimal wei string"},
      {"claimableRewardsWei -1", {{"/claimableRewardsWei", R"("-1")"}},
       "claimableRewardsWei must be a decimal wei string"},
      {"claimableRewardsWei with a leading space", {{"/claimableRewardsWei", R"(" 1")"}},
       "claimableRewardsWei must be a decimal wei string"},
      {"a model's name blank", {{"/models/1/model", R"("")"}}, "model must be a non-empty string"},
      {"a model's price bad", {{"/models/0/pricePerTokenWei", R"("1e9")"}},
       "price_per_token_wei must be a decimal wei string"},
      {"a snapshot's wallet blank", {{"/reputationHistory/1/wallet", R"("\u2003")"}},
       "wallet must be a non-empty string"},
      {"a flag's kind blank", {{"/flags/1/kind", R"("")"}}, "kind must be a non-empty string"},
      {"a flag's wallet blank", {{"/flags/0/wallet", R"("")"}}, "wallet must be a non-empty string"},
      {"a flag's kind before its wallet", {{"/flags/0/wallet", R"(" ")"}, {"/flags/0/kind", R"(" ")"}},
       "kind must be a non-empty string"},
      {"a verdict's jobId before its provider", {{"/recentVerdicts/0/provider", R"("")"}, {"/recentVerdicts/0/jobId", R"("")"}},
       "jobId must be a non-empty string"},
      {"a verdict's verdict before its provider",
       {{"/recentVerdicts/1/provider", R"("")"}, {"/recentVerdicts/1/verdict", R"("")"}},
       "verdict must be a non-empty string"},
      {"a verdict's provider blank", {{"/recentVerdicts/1/provider", R"("\t")"}}, "provider must be a non-empty string"},
      {"the wallet before a bad model", {{"/wallet", R"("")"}, {"/models/0/model", R"("")"}},
       "wallet must be a non-empty string"},
      {"the rewards before the models", {{"/models/0/model", R"("")"}, {"/claimableRewardsWei", R"("x")"}},
       "claimableRewardsWei must be a decimal wei string"},
      {"the rewards before a snapshot", {{"/reputationHistory/0/wallet", R"("")"}, {"/claimableRewardsWei", R"("x")"}},
       "claimableRewardsWei must be a decimal wei string"},
      {"the models before the snapshots",
       {{"/reputationHistory/0/wallet", R"("")"}, {"/models/1/pricePerTokenWei", R"("")"}},
       "price_per_token_wei must be a decimal wei string"},
      {"the snapshots before the flags", {{"/flags/0/kind", R"("")"}, {"/reputationHistory/1/wallet", R"("")"}},
       "wallet must be a non-empty string"},
      {"the flags before the verdicts", {{"/recentVerdicts/0/jobId", R"("")"}, {"/flags/1/kind", R"("")"}},
       "kind must be a non-empty string"},
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    auto read = read_operator_overview(edited(kOverview, v.edits));
    if (v.message.empty()) {
      EXPECT_TRUE(read) << read.error().message();
    } else {
      ASSERT_FALSE(read);
      // The whole GatewayError is compared, so check failures must also be of kind
      // unexpected_shape, not just carry the message.
      EXPECT_EQ(read.error(), GatewayError::unexpected_shape(v.message));
    }
  }
  // In array form the answer needs 5 to 10 elements: 4 and 11 are both refused with a message
  // naming 10. A bare string is refused as the wrong type.
  for (auto [text, message] : std::initializer_list<std::pair<const char*, const char*>>{
           {R"(["0xw",false,null,[]])", "invalid length 4, expected struct OperatorOverview with 10 elements"},
           {R"(["0xw",false,null,[],"0",null,[],[],[],[],1])",
            "invalid length 11, expected struct OperatorOverview with 10 elements"},
           {R"("0xw")", R"(invalid type: string "0xw", expected struct OperatorOverview)"},
       }) {
    SCOPED_TRACE(text);
    auto read = read_operator_overview(util::Json::parse(text));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), kShape + message);
  }
}

// The benchmark body must be accepted as a whole and must write back to exactly the same text.
TEST(OperatorOverviewRecords, TheBenchmarkSampleReadsAndIsWrittenBackAsGiven) {
  std::string body = testing::sample_operator_overview_body();
  auto overview = read_operator_overview(util::Json::parse(body));
  ASSERT_TRUE(overview) << overview.error().message();
  // Unlike kOverview, the sample fills every optional member, so these checks confirm none is lost
  // on reading.
  EXPECT_TRUE(overview->jobs_served && overview->reputation);
  EXPECT_EQ(overview->models.size(), 6u);
  EXPECT_EQ(overview->reputation_history.size(), 30u);
  EXPECT_EQ(overview->recent_verdicts.size(), 25u);
  for (const auto& snapshot : overview->reputation_history) EXPECT_TRUE(snapshot.tx_hash);
  for (const auto& flag : overview->flags) EXPECT_TRUE(flag.reviewed_at && flag.reviewed_by && flag.review_note);
  EXPECT_EQ(util::json_text(write_record(*overview)), body);
}

// Each test gets a fresh fake gateway. Its clock is shared with the client, so advancing it ages
// cache entries. The result of create is dereferenced unchecked, so creating a client against the
// fake's URL must succeed.
class OperatorOverviewReads : public ::testing::Test {
 protected:
  FakeGateway fake;
  std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
  GatewayClient client = *GatewayClient::create(fake.url(), clock);
};

TEST_F(OperatorOverviewReads, EachCredentialIsSentWithRetryAndCachedApartFor5s) {
  struct Case {
    const char* name;
    GatewayAuth auth;
    std::optional<std::pair<std::string, std::string>> credential;  // the header sent, if any
  };
  // "cookie" and "bearer of the same token" share the token tok-a. This is to show that the cache
  // keys on the whole credential and not only on the token.
  const Case cases[] = {
      {"none", GatewayAuth::none(), {}},
      {"cookie", cookie("tok-a"), std::pair{"cookie", "velm_session=tok-a"}},
      {"another cookie", cookie("tok-b"), std::pair{"cookie", "velm_session=tok-b"}},
      {"bearer of the same token", bearer("tok-a"), std::pair{"authorization", "Bearer tok-a"}},
  };
  const std::string target = "/v1/operator/overview";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counting before this case lets the checks below look only at the requests this case sent.
    std::size_t before = fake.requests().size();
    fake.on("GET", target, {json_response(500, "oops"), json_response(200, std::string(kOverview))});
    auto first = get_operator_overview(client, c.auth);
    ASSERT_TRUE(first) << first.error().debug();
    auto log = fake.requests();
    // A 500 followed by a 200 must cost exactly two requests. An answer cached under an earlier
    // case's key would have cost none.
    ASSERT_EQ(log.size(), before + 2) << "one retry after the 500; no other credential's answer is reused";
    for (std::size_t i = before; i < log.size(); ++i) {
      EXPECT_EQ(log[i].target, target);
      // Each request, the retry included, carries exactly one credential header, or none for
      // GatewayAuth::none().
      EXPECT_EQ(log[i].header_count("cookie") + log[i].header_count("authorization"), c.credential ? 1u : 0u);
      if (c.credential) {
        EXPECT_EQ(log[i].header(c.credential->first), c.credential->second);
      }
    }
    bool fetched = false;
    // cached_fetch runs the closure only on a miss. If `fetched` stays false, the answer is stored
    // under "operator-overview:" plus this credential's cache key.
    client.cache().cached_fetch("operator-overview:" + c.auth.cache_key(), 5s, [&] {
      fetched = true;
      return GatewayCache::Outcome(util::Json());
    });
    EXPECT_FALSE(fetched) << "stored under the credential's key";
  }
  std::size_t sent = fake.requests().size();
  // One millisecond short of five seconds, every case's entry is still fresh.
  clock->advance(5s - 1ms);
  for (const auto& c : cases) EXPECT_TRUE(get_operator_overview(client, c.auth));
  EXPECT_EQ(fake.requests().size(), sent) << "all four from the cache";
  // At exactly five seconds the entries expire, so the next read goes to the gateway.
  clock->advance(1ms);
  // The new answer has a blank wallet, so it passes the shape reading and fails the wallet check.
  fake.on("GET", target, {json_response(200, R"({"wallet":" ","claimableRewardsWei":"0"})")});
  for (int i = 0; i < 2; ++i) {
    auto expired = get_operator_overview(client, cases[0].auth);
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error(), GatewayError::unexpected_shape("wallet must be a non-empty string"));
  }
  // Two failing reads cost one request, so a refused answer is cached for its five seconds just as
  // a good one is.
  EXPECT_EQ(fake.requests().size(), sent + 1) << "fetched again once expired; the failing answer is cached too";
}

}  // namespace
}  // namespace velmora::gateway
