/*
 * Tests the network status, statistics and economics answers the same way as the other answer
 * kinds, then tests all five public reads together against a fake gateway. Each read goes through
 * GatewayClient as a GET to a fixed path, retried on a server error, and cached under a fixed key.
 * The cache lifetime comes from CacheLifetimes. A ManualClock steps time so that expiry can be hit
 * to the millisecond. The PublicRead table lets one loop run the same request, cache, failure and
 * error-passing checks over each read, with every result compared as written JSON.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "doubles.hpp"
#include "fake_gateway.hpp"
#include "gateway/client.hpp"
#include "gateway/models.hpp"
#include "gateway/network.hpp"
#include "gateway/nodes.hpp"
#include "samples.hpp"

namespace velmora::gateway {
namespace {

using testing::json_response;
using testing::renamed;
using testing::with;
using testing::without;
using namespace std::chrono_literals;

using Variants = std::vector<testing::Variant>;
using Mismatches = std::vector<std::string>;

// Sample status answer with an unknown `version` member that decoding ignores.
// lastSettlementAgeSeconds is the optional member.
const util::Json kStatus = util::Json::parse(R"({
  "status": "ok", "nodes": 42, "rpcOk": true, "jobs24h": 18234, "lastSettlementAgeSeconds": 37,
  "uptimeSeconds": 8640321, "openIncidents": 0, "version": "1.4.2"
})");

TEST(NetworkStatus, ReadsChecksAndWritesAStatusAnswer) {
  auto status = read_checked<NetworkStatus>(kStatus);
  ASSERT_TRUE(status) << status.error().debug();
  EXPECT_EQ(*status, (NetworkStatus{.status = "ok",
                                    .nodes = 42,
                                    .rpc_ok = true,
                                    .jobs_24h = 18234,
                                    .last_settlement_age_seconds = 37,
                                    .uptime_seconds = 8640321,
                                    .open_incidents = 0}));
  // The unknown `version` is not replied.
  EXPECT_EQ(util::json_text(write_record(*status)),
            R"({"status":"ok","nodes":42,"rpcOk":true,"jobs24h":18234,"lastSettlementAgeSeconds":37,)"
            R"("uptimeSeconds":8640321,"openIncidents":0})");
}

TEST(NetworkStatus, AcceptsItsEdgesAndRefusesBadVariantsWithTheirMessages) {
  // Check refusals such as a blank status lack this prefix and carry only the check's text.
  const std::string shape = "unexpected response shape: ";
  // Signed members such as lastSettlementAgeSeconds and uptimeSeconds accept negatives, and u64
  // members such as nodes refuse them. 9223372036854775808 is 2^63, one past the largest i64, so
  // it is refused. 1e3 reads as the floating value 1000.0 and is refused for a u64 even though it
  // is whole. Blank includes U+3000. A status that is not blank is stored untrimmed.
  const Variants variants = {
    {"no settlement age", {without("/lastSettlementAgeSeconds")}, "null", "/lastSettlementAgeSeconds"},
    {"null settlement age", {with("/lastSettlementAgeSeconds", nullptr)}, "null", "/lastSettlementAgeSeconds"},
    {"negative settlement age", {with("/lastSettlementAgeSeconds", -5)}, "-5", "/lastSettlementAgeSeconds"},
    {"status kept untrimmed", {with("/status", " ok ")}, R"(" ok ")", "/status"},
    {"array form", {with("", util::Json::parse(R"(["degraded",3,false,0,null,-1,2])"))},
     R"({"status":"degraded","nodes":3,"rpcOk":false,"jobs24h":0,"lastSettlementAgeSeconds":null,)"
     R"("uptimeSeconds":-1,"openIncidents":2})"},

    {"missing status", {without("/status")}, shape + "missing field `status`"},
    {"null status", {with("/status", nullptr)}, shape + "invalid type: null, expected a string at status"},
    {"blank status", {with("/status", "   ")}, "status must be a non-empty string"},
    {"ideographic-space status", {with("/status", "\u3000")}, "status must be a non-empty string"},
    {"negative nodes", {with("/nodes", -1)}, shape + "invalid value: integer `-1`, expected u64 at nodes"},
    {"fractional form of nodes", {with("/nodes", 2.0)},
     shape + "invalid type: floating point `2.0`, expected u64 at nodes"},
    {"exponent form of nodes", {with("", util::Json::parse(R"({"status":"ok","nodes":1e3})"))},
     shape + "invalid type: floating point `1000.0`, expected u64 at nodes"},
    {"uptime beyond i64", {with("/uptimeSeconds", 9223372036854775808ULL)},
     shape + "invalid value: integer `9223372036854775808`, expected i64 at uptimeSeconds"},
    {"fractional settlement age", {with("/lastSettlementAgeSeconds", 1.5)},
     shape + "invalid type: floating point `1.5`, expected i64 at lastSettlementAgeSeconds"},
    {"rpcOk as text", {with("/rpcOk", "true")},
     shape + "invalid type: string \"true\", expected a boolean at rpcOk"},
    {"snake_case rpc_ok", {renamed("/rpcOk", "/rpc_ok")}, shape + "missing field `rpcOk`"},
    {"snake_case jobs_24h", {renamed("/jobs24h", "/jobs_24h")}, shape + "missing field `jobs24h`"},
    {"short array", {with("", util::Json::parse(R"(["ok",1,true,0,null,5])"))},
     shape + "invalid length 6, expected struct NetworkStatus with 7 elements"},
    {"long array", {with("", util::Json::parse(R"(["ok",1,true,0,null,5,0,0])"))},
     shape + "invalid length 8, expected struct NetworkStatus with 7 elements"},
    {"a text", {with("", "ok")}, shape + "invalid type: string \"ok\", expected struct NetworkStatus"},
  };
  EXPECT_EQ(testing::variant_mismatches<NetworkStatus>(kStatus, variants, write_record<NetworkStatus>), Mismatches{});
}

// When a member appears twice, the last one wins. The blank first `status` is replaced by "ok"
// before the check sees it, so the read succeeds.
TEST(NetworkStatus, KeepsTheLastOfAMemberGivenTwice) {
  testing::FakeGateway fake;
  auto client = GatewayClient::create(fake.url());
  ASSERT_TRUE(client);
  fake.on("GET", "/v1/status",
          {json_response(200, R"({"status":" ","nodes":1,"rpcOk":true,"jobs24h":0,"uptimeSeconds":1,)"
                              R"("openIncidents":0,"status":"ok"})")});
  auto status = get_network_status(*client);
  ASSERT_TRUE(status) << status.error().debug();
  EXPECT_EQ(status->status, "ok");
}

// Sample statistics answer. `chain` inside treasury and the top-level `generatedAt` are unknown
// members, and the written reply drops them.
const util::Json kStats = util::Json::parse(R"({
  "nodes": 42,
  "models": ["llama-3.1-8b-instruct", "qwen2.5-coder-7b"],
  "treasury": {"address": "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "balanceVelm": "1250000.75", "chain": 8453},
  "jobs": {"created": 981234, "settled": 975002, "failed": 3120, "tokensServed": 412938475},
  "generatedAt": "2025-06-01T12:00:00Z"
})");

TEST(NetworkStats, ReadsChecksAndWritesAStatisticsAnswer) {
  auto stats = read_checked<NetworkStats>(kStats);
  ASSERT_TRUE(stats) << stats.error().debug();
  // balanceVelm stays a string, so its decimal fraction is kept exactly as sent.
  EXPECT_EQ(stats->treasury.balance_velm, "1250000.75");
  EXPECT_EQ(stats->jobs.tokens_served, 412938475u);
  EXPECT_EQ(util::json_text(write_record(*stats)),
            R"({"nodes":42,"models":["llama-3.1-8b-instruct","qwen2.5-coder-7b"],)"
            R"("treasury":{"address":"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed","balanceVelm":"1250000.75"},)"
            R"("jobs":{"created":981234,"settled":975002,"failed":3120,"tokensServed":412938475}})");
}

TEST(NetworkStats, AcceptsItsEdgesAndRefusesBadVariantsWithTheirMessages) {
  const std::string shape = "unexpected response shape: ";
  const std::string balance = "balance_velm must be a decimal number string";
  // balanceVelm takes digits with at most one point, so "12." and "7" pass. A second point, empty
  // text, a sign, an exponent or a leading space are refused. Nested records also take the array
  // form: two members for treasury and four for jobs.
  const Variants variants = {
    {"no models", {with("/models", util::Json::array())}, "[]", "/models"},
    {"fractional balance", {with("/treasury/balanceVelm", "12.5")}, R"("12.5")", "/treasury/balanceVelm"},
    {"trailing point", {with("/treasury/balanceVelm", "12.")}, R"("12.")", "/treasury/balanceVelm"},
    {"whole balance", {with("/treasury/balanceVelm", "7")}, R"("7")", "/treasury/balanceVelm"},
    {"nested array forms", {with("/treasury", {"0xt", "7"}), with("/jobs", {4, 3, 1, 99})},
     R"({"nodes":42,"models":["llama-3.1-8b-instruct","qwen2.5-coder-7b"],)"
     R"("treasury":{"address":"0xt","balanceVelm":"7"},)"
     R"("jobs":{"created":4,"settled":3,"failed":1,"tokensServed":99}})"},

    {"a model that is a number", {with("/models/1", 7)},
     shape + "invalid type: integer `7`, expected a string at models[1]"},
    {"missing treasury", {without("/treasury")}, shape + "missing field `treasury`"},
    {"missing job count", {without("/jobs/tokensServed")}, shape + "missing field `tokensServed` at jobs"},
    {"fractional job count", {with("/jobs/failed", 1.0)},
     shape + "invalid type: floating point `1.0`, expected u64 at jobs.failed"},
    {"balance as a number", {with("/treasury/balanceVelm", 12)},
     shape + "invalid type: integer `12`, expected a string at treasury.balanceVelm"},
    {"snake_case balance_velm", {renamed("/treasury/balanceVelm", "/treasury/balance_velm")},
     shape + "missing field `balanceVelm` at treasury"},
    {"snake_case tokens_served", {renamed("/jobs/tokensServed", "/jobs/tokens_served")},
     shape + "missing field `tokensServed` at jobs"},
    {"short treasury array", {with("/treasury", {"0xt"})},
     shape + "invalid length 1, expected struct TreasuryInfo with 2 elements at treasury"},
    {"short jobs array", {with("/jobs", {1, 2, 3})},
     shape + "invalid length 3, expected struct JobsMetrics with 4 elements at jobs"},
    {"short array", {with("", util::Json::parse(R"([1,[],["0xt","7"]])"))},
     shape + "invalid length 3, expected struct NetworkStats with 4 elements"},
    {"blank address", {with("/treasury/address", " \t")}, "address must be a non-empty string"},
    {"blank address before a bad balance", {with("/treasury/address", ""), with("/treasury/balanceVelm", "x")},
     "address must be a non-empty string"},
    {"two points", {with("/treasury/balanceVelm", "1.2.3")}, balance},
    {"empty balance", {with("/treasury/balanceVelm", "")}, balance},
    {"signed balance", {with("/treasury/balanceVelm", "-1")}, balance},
    {"exponent balance", {with("/treasury/balanceVelm", "1e18")}, balance},
    {"leading space", {with("/treasury/balanceVelm", " 12")}, balance},
  };
  EXPECT_EQ(testing::variant_mismatches<NetworkStats>(kStats, variants, write_record<NetworkStats>), Mismatches{});
}

// Amounts are decimal wei strings kept as text, since totalSupplyWei is 10^27 and far above any
// 64-bit integer.
const util::Json kEconomics = util::Json::parse(R"({
  "totalSupplyWei": "1000000000000000000000000000", "burnedWei": "1834500000000000000000",
  "treasuryBalanceWei": "250000000000000000000000000", "stakerPoolWei": "0"
})");

TEST(Economics, ReadsChecksAndWritesAnEconomicsAnswer) {
  auto economics = read_checked<Economics>(kEconomics);
  ASSERT_TRUE(economics) << economics.error().debug();
  // Economics has no unknown or optional members, so writing it reproduces the sample text
  // exactly, member order included.
  EXPECT_EQ(util::json_text(write_record(*economics)), util::json_text(kEconomics));
}

TEST(Economics, AcceptsItsEdgesAndRefusesBadVariantsWithTheirMessages) {
  const std::string shape = "unexpected response shape: ";
  // Leading zeros such as "007" pass. When two members are bad, the one declared first, burnedWei,
  // is the one reported.
  const Variants variants = {
    {"leading zeros", {with("/totalSupplyWei", "007")}, R"("007")", "/totalSupplyWei"},
    {"array form", {with("", {"1", "2", "3", "4"})},
     R"({"totalSupplyWei":"1","burnedWei":"2","treasuryBalanceWei":"3","stakerPoolWei":"4"})"},

    {"leading space", {with("/totalSupplyWei", " 100")}, "total_supply_wei must be a decimal wei string"},
    {"fraction", {with("/totalSupplyWei", "1.5")}, "total_supply_wei must be a decimal wei string"},
    {"two bad members", {with("/burnedWei", "-3"), with("/stakerPoolWei", "x")},
     "burned_wei must be a decimal wei string"},
    {"empty treasury balance", {with("/treasuryBalanceWei", "")},
     "treasury_balance_wei must be a decimal wei string"},
    {"signed staker pool", {with("/stakerPoolWei", "+1")}, "staker_pool_wei must be a decimal wei string"},
    {"an amount as a number", {with("/burnedWei", 5)},
     shape + "invalid type: integer `5`, expected a string at burnedWei"},
    {"snake_case total_supply_wei", {renamed("/totalSupplyWei", "/total_supply_wei")},
     shape + "missing field `totalSupplyWei`"},
    {"short array", {with("", {"1", "2", "3"})},
     shape + "invalid length 3, expected struct Economics with 4 elements"},
  };
  EXPECT_EQ(testing::variant_mismatches<Economics>(kEconomics, variants, write_record<Economics>), Mismatches{});
}

// The five public reads share their shape: a GET without credentials or body,
// through the cache under a fixed key, with retry.
struct PublicRead {
  // Request target that the fake gateway is told to answer.
  const char* path;
  // Cache key that the read stores its answer under.
  const char* key;
  // Points to the CacheLifetimes member that sets this answer's lifetime. It is applied to each
  // client's lifetimes() with .*.
  std::chrono::milliseconds CacheLifetimes::*lifetime;
  // A valid 200 body for the path.
  std::string body;
  // Returning written JSON gives reads of different record types one signature and makes their
  // results comparable.
  std::function<std::expected<util::Json, GatewayError>(const GatewayClient&)> read;  // the written reply
  // A 200 body that fails decoding or a check, paired with the exact message its read must give.
  std::string bad_body;
  std::string bad_message;
};

// Turns a typed read into its written JSON and passes any error on unchanged.
template <class R>
std::expected<util::Json, GatewayError> written_with(std::expected<R, GatewayError> read,
                                                     util::Json (*write)(const R&)) {
  if (!read) return std::unexpected(read.error());
  return write(*read);
}

/// The failure of a read; a success stands out as an internal_error.
GatewayError error_of(const std::expected<util::Json, GatewayError>& read) {
  // Turning a success into an internal error lets an EXPECT_EQ against the expected error fail
  // with a visible value, instead of calling error() on a success.
  return read ? GatewayError::internal("the read succeeded") : read.error();
}

// The bad bodies cover both failure kinds. A blank status, an exponent balance, an empty price and
// an empty model id fail checks. The economics body lacks treasuryBalanceWei, so it fails decoding
// and its message carries the shape prefix. The models body uses the array form, and the nodes
// body is the generated three-node sample.
std::vector<PublicRead> public_reads() {
  return {
      {"/v1/status", "status", &CacheLifetimes::status, util::json_text(kStatus),
       [](const GatewayClient& c) { return written_with(get_network_status(c), write_record<NetworkStatus>); },
       R"({"status":" ","nodes":1,"rpcOk":true,"jobs24h":0,"uptimeSeconds":1,"openIncidents":0})",
       "status must be a non-empty string"},
      {"/v1/stats", "stats", &CacheLifetimes::stats, util::json_text(kStats),
       [](const GatewayClient& c) { return written_with(get_stats(c), write_record<NetworkStats>); },
       R"({"nodes":1,"models":[],"treasury":{"address":"0xt","balanceVelm":"1e18"},"jobs":[0,0,0,0]})",
       "balance_velm must be a decimal number string"},
      {"/v1/network/economics", "economics", &CacheLifetimes::economics, util::json_text(kEconomics),
       [](const GatewayClient& c) { return written_with(get_network_economics(c), write_record<Economics>); },
       R"({"totalSupplyWei":"1","burnedWei":"2"})", "unexpected response shape: missing field `treasuryBalanceWei`"},
      {"/v1/nodes", "nodes", &CacheLifetimes::nodes, testing::sample_node_list_body(3),
       [](const GatewayClient& c) { return written_with(get_nodes(c), write_node_list); },
       R"({"object":"list","data":[{"wallet":"0xw","nodeId":"n1","reputation":1,"dimensions":[1,1,1,1,1],)"
       R"("flags":0,"claimableRewardsWei":"0","jobsServed":0,)"
       R"("models":[{"model":"m","pricePerTokenWei":"","tokensPerSecond":1}]}]})",
       "price_per_token_wei must be a decimal wei string"},
      {"/v1/models", "models", &CacheLifetimes::models,
       R"({"object":"list","data":[["llama-3.1-8b-instruct","model","velmora",3,"1","2",90.5,60,250]]})",
       [](const GatewayClient& c) { return written_with(get_models(c), write_model_list); },
       R"({"object":"list","data":[["","model","velmora",3,"1","2",90.5,60,250]]})", "id must be a non-empty string"},
  };
}

TEST(PublicReads, GetTheirPathWithoutCredentialsAndCacheUnderTheirKeyForTheirLifetimeWithRetry) {
  // Each read gets a fresh fake and clock, so request counts start from zero.
  for (const auto& r : public_reads()) {
    SCOPED_TRACE(r.path);
    testing::FakeGateway fake;
    auto clock = std::make_shared<testing::ManualClock>();
    auto client = GatewayClient::create(fake.url(), clock);
    ASSERT_TRUE(client);
    // The lifetime is taken from the client's own defaults, so the test follows whatever
    // CacheLifetimes holds.
    const auto lifetime = client->lifetimes().*r.lifetime;

    // Retry: a server error is sent again at once.
    fake.on("GET", r.path, {json_response(503, "{}"), json_response(200, r.body)});
    // The 503 is followed at once by a second GET that gets the 200, which makes two requests for
    // one read.
    auto first = r.read(*client);
    ASSERT_TRUE(first) << first.error().debug();
    EXPECT_EQ(fake.count("GET", r.path), 2u);

    // At lifetime - 1ms the entry is still fresh. One more millisecond reaches the full lifetime,
    // where it counts as expired, so the third read fetches again.
    clock->advance(lifetime - 1ms);
    auto cached = r.read(*client);
    ASSERT_TRUE(cached) << cached.error().debug();
    EXPECT_EQ(*cached, *first);
    EXPECT_EQ(fake.count("GET", r.path), 2u) << "served from the cache within its lifetime";
    clock->advance(1ms);
    ASSERT_TRUE(r.read(*client));
    EXPECT_EQ(fake.count("GET", r.path), 3u) << "fetched again once its lifetime ended";

    // Every recorded request, the retried one included, must be a bare GET on the path with no
    // body and neither a cookie nor an authorization header.
    for (const auto& request : fake.requests()) {
      EXPECT_EQ(request.method, "GET");
      EXPECT_EQ(request.target, r.path);
      EXPECT_EQ(request.body, "");
      EXPECT_FALSE(request.header("cookie") || request.header("authorization"));
    }

    // The key: a value already held under it is what the read decodes.
    auto seeded = GatewayClient::create(fake.url(), clock);
    ASSERT_TRUE(seeded);
    // The seeded value is the raw body, the same JSON the fake sends, so decoding and writing it
    // must equal the first read.
    seeded->cache().cached_fetch(r.key, lifetime, [&] { return GatewayCache::Outcome(util::Json::parse(r.body)); });
    auto from_key = r.read(*seeded);
    ASSERT_TRUE(from_key) << from_key.error().debug();
    EXPECT_EQ(*from_key, *first);
    // The count stays at three because the seeded client never reached the fake.
    EXPECT_EQ(fake.count("GET", r.path), 3u);
  }
}

// The cache holds the raw answer, not the decoded record, so a bad body stays cached. Each read
// within its lifetime decodes it again and fails the same way.
TEST(PublicReads, AnAnswerThatFailsItsReadIsKeptAndFailsAlikeUntilItExpires) {
  for (const auto& r : public_reads()) {
    SCOPED_TRACE(r.path);
    testing::FakeGateway fake;
    auto clock = std::make_shared<testing::ManualClock>();
    auto client = GatewayClient::create(fake.url(), clock);
    ASSERT_TRUE(client);
    // The second, valid body is fetched only after the bad one has expired.
    fake.on("GET", r.path, {json_response(200, r.bad_body), json_response(200, r.body)});
    // Both failure kinds arrive as unexpected_shape errors. The economics message already includes
    // the shape prefix, and the others are bare check texts.
    const auto expected = GatewayError::unexpected_shape(r.bad_message);
    EXPECT_EQ(error_of(r.read(*client)), expected);
    clock->advance(client->lifetimes().*r.lifetime - 1ms);
    EXPECT_EQ(error_of(r.read(*client)), expected);
    EXPECT_EQ(fake.count("GET", r.path), 1u);
    clock->advance(1ms);
    EXPECT_TRUE(r.read(*client));
    EXPECT_EQ(fake.count("GET", r.path), 2u);
  }
}

TEST(PublicReads, PassRequestFailuresOnUnchanged) {
  for (const auto& r : public_reads()) {
    SCOPED_TRACE(r.path);
    testing::FakeGateway fake;
    auto client = GatewayClient::create(fake.url());
    ASSERT_TRUE(client);
    // A 429 with an error object maps to RateLimited, carrying the object's message. Unlike the
    // 503 earlier, it is not retried.
    fake.on("GET", r.path, {json_response(429, R"({"error":{"type":"rate_limited","message":"slow down"}})")});
    EXPECT_EQ(error_of(r.read(*client)),
              GatewayError(GatewayErrorKind::RateLimited, "slow down"));
    EXPECT_EQ(fake.count("GET", r.path), 1u) << "a 4xx answer is not retried";
  }
}

}  // namespace
}  // namespace velmora::gateway
