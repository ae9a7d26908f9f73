/*
 * Checks the three job records and the three job reads. RecentJobsList, Job and JobsListResponse
 * are decoded and checked by read_checked, then written back through their own writers.
 * expect_variants drives tables of edits of one good answer to pin each refusal's exact message.
 * The JobReads fixture gives each client a FakeGateway to answer and a shared ManualClock. With
 * these, the tests check the request target, the headers, one retry after a 503, the cache key and
 * lifetime, and which failures the cache keeps.
 */
#include <gtest/gtest.h>

#include <functional>

#include "doubles.hpp"
#include "edits.hpp"
#include "fake_gateway.hpp"
#include "gateway/jobs.hpp"

namespace velmora::gateway {
namespace {

using testing::FakeGateway;
using testing::json_response;
using namespace std::chrono_literals;

using namespace test_edits;

// --- Recent jobs ---------------------------------------------------------

constexpr std::string_view kRecentJobs = R"({
  "object": "list",
  "data": [
    {"jobId": "job_01JF3M7Q2K", "model": "llama-3.1-8b-instruct", "status": "settled", "createdAt": 1765649000,
     "node": "0x5b38da6a701c568545dcfcb03fcb875f56beddc4"},
    {"createdAt": 1765649012, "status": " running ", "model": "", "jobId": " job_01JF3M7Q2M"}
  ],
  "hasMore": true
})";

// The second entry has its members in another order, an empty model and values padded with spaces.
// It still reads, because the checks only refuse blank jobId and status and never trim what they
// keep.
TEST(JobRecords, RecentJobsAreReadCheckedAndWrittenAsTheirEntries) {
  auto list = read_checked<RecentJobsList>(util::Json::parse(kRecentJobs));
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(list->object, "list");
  ASSERT_EQ(list->data.size(), 2u);
  // RecentJob is built in member order jobId, model, status, createdAt, the same order the array
  // form below uses.
  EXPECT_EQ(list->data[1], (RecentJob{" job_01JF3M7Q2M", "", " running ", 1765649012}));
  // write_recent_jobs writes only the data entries, not object or hasMore. Each entry is written
  // in struct order, and the first entry's extra "node" member is dropped.
  EXPECT_EQ(util::json_text(write_recent_jobs(*list)),
            R"([{"jobId":"job_01JF3M7Q2K","model":"llama-3.1-8b-instruct","status":"settled","createdAt":1765649000},)"
            R"({"jobId":" job_01JF3M7Q2M","model":"","status":" running ","createdAt":1765649012}])");

  // An empty object string passes decoding and the checks, and an empty data list is written as
  // "[]".
  auto empty = read_checked<RecentJobsList>(util::Json::parse(R"({"object":"","data":[]})"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(util::json_text(write_recent_jobs(*empty)), "[]");
  // The same record also decodes from arrays: the outer array is [object, data] and each entry is
  // [jobId, model, status, createdAt]. createdAt is signed, so -5 is accepted.
  auto arrays = read_checked<RecentJobsList>(util::Json::parse(R"(["list",[["job_1","m","done",-5]]])"));
  ASSERT_TRUE(arrays) << arrays.error().message();
  EXPECT_EQ(arrays->data[0], (RecentJob{"job_1", "m", "done", -5}));
}

// A decoding failure is reported as kShape plus a path such as "at data[1].createdAt". A check
// failure carries only its bare sentence.
TEST(JobRecords, RecentJobsRefuseEveryBadVariantWithItsMessage) {
  expect_variants<RecentJobsList>(kRecentJobs, {
      {"object missing", {{"/object", {}}}, kShape + "missing field `object`"},
      {"object null", {{"/object", "null"}}, kShape + "invalid type: null, expected a string at object"},
      {"data not a list", {{"/data", "{}"}}, kShape + "invalid type: map, expected a sequence at data"},
      {"createdAt missing", {{"/data/1/createdAt", {}}}, kShape + "missing field `createdAt` at data[1]"},
      {"createdAt null", {{"/data/0/createdAt", "null"}},
       kShape + "invalid type: null, expected i64 at data[0].createdAt"},
      {"createdAt with a fraction", {{"/data/0/createdAt", "1765649000.5"}},
       kShape + "invalid type: floating point `1765649000.5`, expected i64 at data[0].createdAt"},
      {"createdAt past i64", {{"/data/0/createdAt", "9223372036854775808"}},
       kShape + "invalid value: integer `9223372036854775808`, expected i64 at data[0].createdAt"},
      {"model a number", {{"/data/0/model", "8"}}, kShape + "invalid type: integer `8`, expected a string at data[0].model"},
      {"snake_case job_id", {{"/data/0/jobId", {}}, {"/data/0/job_id", R"("job_1")"}},
       kShape + "missing field `jobId` at data[0]"},
      {"snake_case created_at", {{"/data/1/createdAt", {}}, {"/data/1/created_at", "1"}},
       kShape + "missing field `createdAt` at data[1]"},
      {"entry as a short array", {{"/data/1", R"(["job_2","m","done"])"}},
       kShape + "invalid length 3, expected struct RecentJob with 4 elements at data[1]"},
      {"entry as a long array", {{"/data/1", R"(["job_2","m","done",1,2])"}},
       kShape + "invalid length 5, expected struct RecentJob with 4 elements at data[1]"},
      {"entry a string", {{"/data/0", R"("job_1")"}},
       kShape + R"(invalid type: string "job_1", expected struct RecentJob at data[0])"},
      {"jobId three spaces", {{"/data/0/jobId", R"("   ")"}}, "job_id must be a non-empty string"},
      {"status blank", {{"/data/1/status", R"("\u3000")"}}, "status must be a non-empty string"},
      {"jobId checked before status", {{"/data/0/status", R"("")"}, {"/data/0/jobId", R"("")"}},
       "job_id must be a non-empty string"},
      {"first bad entry decides", {{"/data/0/status", R"("")"}, {"/data/1/jobId", R"("")"}},
       "status must be a non-empty string"},
      {"decoding before any check", {{"/data/0/jobId", R"("")"}, {"/data/1/createdAt", "null"}},
       kShape + "invalid type: null, expected i64 at data[1].createdAt"},
  });
  // The list's array form needs exactly two elements, and a bare string is no list.
  for (const char* text : {R"(["list"])", R"(["list",[],1])", R"("list")"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_checked<RecentJobsList>(util::Json::parse(text)));
  }
  // A length error on the outer record carries no path suffix, unlike the entry errors above.
  EXPECT_EQ(read_checked<RecentJobsList>(util::Json::parse(R"(["list"])")).error().message(),
            kShape + "invalid length 1, expected struct RecentJobsList with 2 elements");
}

// --- One job -------------------------------------------------------------

constexpr std::string_view kJob = R"({
  "updatedAt": 1765649130,
  "jobId": "job_01JF3M7Q2K",
  "status": "settled",
  "requester": "0x5B38Da6a701c568545dCfcB03FcB875f56beddC4",
  "provider": "0xAb8483F64d9C6d1EcF9b849Ae677dD3315835cb2",
  "lockedAmount": "2048000000000000",
  "agreedPricePerToken": "1000000000",
  "maxTokens": 2048,
  "actualTokens": 1311,
  "deadline": 1765652600,
  "resultHash": "0x9c22ff5f21f0b81b113e63f7db6da94fedef11b2119b4088b89664fb9a3cb658",
  "model": "llama-3.1-8b-instruct",
  "providerPay": "1245450000000000",
  "protocolFee": "65550000000000",
  "failureReason": null,
  "createdAt": 1765649000,
  "chainTx": "0x01"
})";

// The input starts with updatedAt and carries an extra chainTx. The written form drops chainTx and
// puts the sixteen members in struct order, with updatedAt last. A null failureReason reads as
// nullopt and is written back as null.
TEST(JobRecords, AJobIsReadCheckedAndWrittenWithAllSixteenMembersInOrder) {
  auto job = read_checked<Job>(util::Json::parse(kJob));
  ASSERT_TRUE(job) << job.error().message();
  EXPECT_EQ(job->max_tokens, 2048u);
  EXPECT_EQ(job->failure_reason, std::nullopt);
  EXPECT_EQ(util::json_text(write_record(*job)),
            R"({"jobId":"job_01JF3M7Q2K","status":"settled","requester":"0x5B38Da6a701c568545dCfcB03FcB875f56beddC4",)"
            R"("provider":"0xAb8483F64d9C6d1EcF9b849Ae677dD3315835cb2","lockedAmount":"2048000000000000",)"
            R"("agreedPricePerToken":"1000000000","maxTokens":2048,"actualTokens":1311,"deadline":1765652600,)"
            R"("resultHash":"0x9c22ff5f21f0b81b113e63f7db6da94fedef11b2119b4088b89664fb9a3cb658",)"
            R"("model":"llama-3.1-8b-instruct","providerPay":"1245450000000000","protocolFee":"65550000000000",)"
            R"("failureReason":null,"createdAt":1765649000,"updatedAt":1765649130})");

  // Only jobId, status and requester are required. Each of the other thirteen members is written
  // as null when it is absent, and the padded requester " 0xr " is kept as it is.
  auto bare = read_checked<Job>(util::Json::parse(R"({"jobId":"j","status":"queued","requester":" 0xr "})"));
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_EQ(util::json_text(write_record(*bare)),
            R"({"jobId":"j","status":"queued","requester":" 0xr ","provider":null,"lockedAmount":null,)"
            R"("agreedPricePerToken":null,"maxTokens":null,"actualTokens":null,"deadline":null,"resultHash":null,)"
            R"("model":null,"providerPay":null,"protocolFee":null,"failureReason":null,"createdAt":null,)"
            R"("updatedAt":null})");
}

// An amount member must be a string of decimal digits only. "0" and "007" pass, while "", "1.5",
// "-1", " 100", "1e9", "+1" and "0x10" fail. maxTokens is u64: -1 is refused, and 1e3 is refused
// as the float 1000.0. deadline is signed, so -5 passes. Optional members may be null, and an
// absent providerPay is fine even when provider_pay is present. requester is checked before the
// amounts, and agreedPricePerToken before protocolFee.
TEST(JobRecords, AJobRefusesEveryBadVariantWithItsMessage) {
  expect_variants<Job>(kJob, {
      {"lockedAmount 0", {{"/lockedAmount", R"("0")"}}, ""},
      {"lockedAmount 007", {{"/lockedAmount", R"("007")"}}, ""},
      {"deadline negative", {{"/deadline", "-5"}}, ""},
      {"optional members null", {{"/provider", "null"}, {"/lockedAmount", "null"}, {"/maxTokens", "null"}}, ""},
      {"snake_case optional member ignored", {{"/providerPay", {}}, {"/provider_pay", R"("x")"}}, ""},
      {"requester missing", {{"/requester", {}}}, kShape + "missing field `requester`"},
      {"status null", {{"/status", "null"}}, kShape + "invalid type: null, expected a string at status"},
      {"snake_case job_id", {{"/jobId", {}}, {"/job_id", R"("job_1")"}}, kShape + "missing field `jobId`"},
      {"maxTokens negative", {{"/maxTokens", "-1"}}, kShape + "invalid value: integer `-1`, expected u64 at maxTokens"},
      {"maxTokens with a fraction", {{"/maxTokens", "1.5"}},
       kShape + "invalid type: floating point `1.5`, expected u64 at maxTokens"},
      {"maxTokens with an exponent", {{"/maxTokens", "1e3"}},
       kShape + "invalid type: floating point `1000.0`, expected u64 at maxTokens"},
      {"createdAt past i64", {{"/createdAt", "9223372036854775808"}},
       kShape + "invalid value: integer `9223372036854775808`, expected i64 at createdAt"},
      {"lockedAmount a number", {{"/lockedAmount", "5"}},
       kShape + "invalid type: integer `5`, expected a string at lockedAmount"},
      {"jobId three spaces", {{"/jobId", R"("   ")"}}, "jobId must be a non-empty string"},
      {"status blank", {{"/status", R"("")"}}, "status must be a non-empty string"},
      {"requester blank", {{"/requester", R"("\t")"}}, "requester must be a non-empty string"},
      {"lockedAmount empty", {{"/lockedAmount", R"("")"}}, "lockedAmount must be a decimal wei string"},
      {"lockedAmount 1.5", {{"/lockedAmount", R"("1.5")"}}, "lockedAmount must be a decimal wei string"},
      {"lockedAmount -1", {{"/lockedAmount", R"("-1")"}}, "lockedAmount must be a decimal wei string"},
      {"lockedAmount leading space", {{"/lockedAmount", R"(" 100")"}}, "lockedAmount must be a decimal wei string"},
      {"agreedPricePerToken bad", {{"/agreedPricePerToken", R"("1e9")"}},
       "agreedPricePerToken must be a decimal wei string"},
      {"providerPay bad", {{"/providerPay", R"("+1")"}}, "providerPay must be a decimal wei string"},
      {"protocolFee bad", {{"/protocolFee", R"("0x10")"}}, "protocolFee must be a decimal wei string"},
      {"requester before lockedAmount", {{"/requester", R"(" ")"}, {"/lockedAmount", R"("1.5")"}},
       "requester must be a non-empty string"},
      {"amounts in order", {{"/protocolFee", R"("")"}, {"/agreedPricePerToken", R"("")"}},
       "agreedPricePerToken must be a decimal wei string"},
  });
  // The array form of Job needs all sixteen elements; three fail on length before any check runs.
  auto short_array = read_checked<Job>(util::Json::parse(R"(["j","s","r"])"));
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().message(), kShape + "invalid length 3, expected struct Job with 16 elements");
}

// --- The requester's jobs --------------------------------------------------

constexpr std::string_view kMyJobs = R"({
  "object": "list",
  "data": [
    {"jobId": "job_01JF3M7Q2K", "status": "settled", "model": "llama-3.1-8b-instruct",
     "provider": "0xAb8483F64d9C6d1EcF9b849Ae677dD3315835cb2", "maxTokens": 2048, "actualTokens": 1311,
     "agreedPricePerToken": "1000000000", "providerPay": "1245450000000000", "protocolFee": "65550000000000",
     "failureReason": null, "createdAt": 1765649000, "updatedAt": 1765649130, "requester": "0x5B38"},
    {"jobId": "job_01JF3M7Q2P", "status": "failed", "model": "qwen2.5-7b-instruct", "maxTokens": 512,
     "failureReason": "provider timed out", "createdAt": 1765649200},
    {"jobId": "job_01JF3M7Q2R", "status": "queued"}
  ]
})";

// Each entry decodes as a JobListItem with twelve members. write_my_jobs writes only the entries,
// in struct order. It drops the extra requester on the first entry and writes each absent optional
// member as null; the third entry, for example, has ten nulls.
TEST(JobRecords, TheRequestersJobsAreReadCheckedAndWrittenAsTheirEntries) {
  auto list = read_checked<JobsListResponse>(util::Json::parse(kMyJobs));
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->data.size(), 3u);
  EXPECT_EQ(list->data[1].failure_reason, "provider timed out");
  EXPECT_EQ(util::json_text(write_my_jobs(*list)),
            R"([{"jobId":"job_01JF3M7Q2K","status":"settled","model":"llama-3.1-8b-instruct",)"
            R"("provider":"0xAb8483F64d9C6d1EcF9b849Ae677dD3315835cb2","maxTokens":2048,"actualTokens":1311,)"
            R"("agreedPricePerToken":"1000000000","providerPay":"1245450000000000","protocolFee":"65550000000000",)"
            R"("failureReason":null,"createdAt":1765649000,"updatedAt":1765649130},)"
            R"({"jobId":"job_01JF3M7Q2P","status":"failed","model":"qwen2.5-7b-instruct","provider":null,)"
            R"("maxTokens":512,"actualTokens":null,"agreedPricePerToken":null,"providerPay":null,"protocolFee":null,)"
            R"("failureReason":"provider timed out","createdAt":1765649200,"updatedAt":null},)"
            R"({"jobId":"job_01JF3M7Q2R","status":"queued","model":null,"provider":null,"maxTokens":null,)"
            R"("actualTokens":null,"agreedPricePerToken":null,"providerPay":null,"protocolFee":null,)"
            R"("failureReason":null,"createdAt":null,"updatedAt":null}])");
  // An empty list of the requester's jobs is written as "[]".
  auto empty = read_checked<JobsListResponse>(util::Json::parse(R"({"object":"list","data":[]})"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(util::json_text(write_my_jobs(*empty)), "[]");
}

// Here object may be "" but not absent. The amount members follow the same decimal-digits rule as
// Job, so "12 " fails on its trailing space. An entry in array form needs twelve elements.
TEST(JobRecords, TheRequestersJobsRefuseEveryBadVariantWithItsMessage) {
  expect_variants<JobsListResponse>(kMyJobs, {
      {"object empty", {{"/object", R"("")"}}, ""},
      {"amounts 0 and 007", {{"/data/0/providerPay", R"("0")"}, {"/data/0/protocolFee", R"("007")"}}, ""},
      {"object missing", {{"/object", {}}}, kShape + "missing field `object`"},
      {"data null", {{"/data", "null"}}, kShape + "invalid type: null, expected a sequence at data"},
      {"status missing", {{"/data/2/status", {}}}, kShape + "missing field `status` at data[2]"},
      {"actualTokens negative", {{"/data/0/actualTokens", "-1"}},
       kShape + "invalid value: integer `-1`, expected u64 at data[0].actualTokens"},
      {"updatedAt a string", {{"/data/0/updatedAt", R"("1765649130")"}},
       kShape + R"(invalid type: string "1765649130", expected i64 at data[0].updatedAt)"},
      {"snake_case job_id", {{"/data/1/jobId", {}}, {"/data/1/job_id", R"("job_1")"}},
       kShape + "missing field `jobId` at data[1]"},
      {"entry as a short array", {{"/data/2", R"(["job_3","queued"])"}},
       kShape + "invalid length 2, expected struct JobListItem with 12 elements at data[2]"},
      {"jobId blank", {{"/data/2/jobId", R"("  ")"}}, "jobId must be a non-empty string"},
      {"status blank", {{"/data/0/status", R"("")"}}, "status must be a non-empty string"},
      {"agreedPricePerToken bad", {{"/data/0/agreedPricePerToken", R"("1.0")"}},
       "agreedPricePerToken must be a decimal wei string"},
      {"second of three with a bad providerPay", {{"/data/1/providerPay", R"("12 ")"}},
       "providerPay must be a decimal wei string"},
      {"protocolFee bad", {{"/data/0/protocolFee", R"("")"}}, "protocolFee must be a decimal wei string"},
  });
}

// --- The reads -------------------------------------------------------------

/// A read through the public functions, as the written reply.
Read recent(std::uint32_t limit) {
  // Each Read captures its arguments by value and turns the record into its written JSON. Results
  // from different reads can then be compared with ==, and errors pass through unchanged.
  return [=](const GatewayClient& c) { return written(get_recent_jobs(c, limit)); };
}
Read job(std::string id) {
  return [=](const GatewayClient& c) { return written(get_job(c, id)); };
}
Read mine(std::uint32_t limit, GatewayAuth auth) {
  return [=](const GatewayClient& c) { return written(get_my_jobs(c, limit, auth)); };
}

// kJobBody carries only the three members a Job requires.
constexpr const char* kJobBody = R"({"jobId":"j","status":"settled","requester":"0xr"})";
// kListBody is an empty list, valid both as RecentJobsList and as JobsListResponse.
constexpr const char* kListBody = R"({"object":"list","data":[]})";

// The fixture's client points at the fake and shares the manual clock, so tests move time by hand.
// Dereferencing create's result assumes that it succeeded.
class JobReads : public ::testing::Test {
 protected:
  FakeGateway fake;
  std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
  GatewayClient client = *GatewayClient::create(fake.url(), clock);
};

TEST_F(JobReads, EachReadGoesToItsEndpointWithRetryAndIsCachedUnderItsKeyForItsLifetime) {
  struct Case {
    const char* name;
    Read read;
    std::string target, key;
    std::chrono::milliseconds ttl;
    const char* body;
    std::optional<std::pair<std::string, std::string>> credential;  // the header sent, if any
  };
  // The cache keys use the raw arguments: "recent-jobs:<limit>", "job:<id>" with the id unencoded
  // ("job:  abc  "), and "my-jobs:<limit>:" plus the auth's cache_key or "none". In the path, the
  // id is percent-encoded byte by byte: "../status" becomes "%2E%2E%2Fstatus", and "x?limit=1"
  // becomes "x%3Flimit%3D1". Public reads live 15s and the requester's jobs 5s.
  const Case cases[] = {
      {"recent jobs", recent(20), "/v1/network/recent-jobs?limit=20", "recent-jobs:20", 15s, kListBody, {}},
      {"recent jobs, page 0", recent(0), "/v1/network/recent-jobs?limit=0", "recent-jobs:0", 15s, kListBody, {}},
      {"one job", job("job-42"), "/v1/jobs/job-42", "job:job-42", 15s, kJobBody, {}},
      {"one job, spaces kept", job("  abc  "), "/v1/jobs/%20%20abc%20%20", "job:  abc  ", 15s, kJobBody, {}},
      {"one job, a path as id", job("../status"), "/v1/jobs/%2E%2E%2Fstatus", "job:../status", 15s, kJobBody, {}},
      {"one job, a query as id", job("x?limit=1"), "/v1/jobs/x%3Flimit%3D1", "job:x?limit=1", 15s, kJobBody, {}},
      {"my jobs, no credential", mine(50, GatewayAuth::none()), "/v1/jobs?limit=50", "my-jobs:50:none", 5s,
       kListBody, {}},
      {"my jobs, cookie", mine(51, cookie("tok-a")), "/v1/jobs?limit=51",
       "my-jobs:51:" + cookie("tok-a").cache_key(), 5s, kListBody, std::pair{"cookie", "velm_session=tok-a"}},
      {"my jobs, bearer", mine(200, bearer("tok-b")), "/v1/jobs?limit=200",
       "my-jobs:200:" + bearer("tok-b").cache_key(), 5s, kListBody, std::pair{"authorization", "Bearer tok-b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh client per case keeps earlier cases' cached answers from serving this one. The clock
    // is shared, so each case measures its own lifetime from its first read.
    auto local = GatewayClient::create(fake.url(), clock);  // a cache of its own
    ASSERT_TRUE(local);
    // The fake's request log grows across cases, so counts are taken relative to this starting
    // size.
    std::size_t before = fake.requests().size();
    // A 503 followed by a 200 means a read can only succeed after exactly one retry.
    fake.on("GET", c.target, {json_response(503, "{}"), json_response(200, c.body)});
    auto first = c.read(*local);
    ASSERT_TRUE(first) << first.error().debug();
    auto log = fake.requests();
    ASSERT_EQ(log.size(), before + 2) << "one retry after the 503";
    for (std::size_t i = before; i < log.size(); ++i) {
      EXPECT_EQ(log[i].method, "GET");
      EXPECT_EQ(log[i].target, c.target);
      EXPECT_TRUE(log[i].body.empty());
      // Each attempt, the retry included, carries exactly one credential header when the case has
      // one and none otherwise.
      EXPECT_EQ(log[i].header_count("cookie") + log[i].header_count("authorization"), c.credential ? 1u : 0u);
      if (c.credential) {
        EXPECT_EQ(log[i].header(c.credential->first), c.credential->second);
      }
    }
    // One millisecond before the lifetime ends, the entry is still fresh, so the read returns the
    // same value with no new request.
    clock->advance(c.ttl - 1ms);
    EXPECT_EQ(c.read(*local), first);
    bool fetched = false;
    // Probing the cache directly under the expected key shows where the answer was stored. If the
    // callback does not run, an entry lives under c.key, for example "my-jobs:51:" plus the
    // cookie's cache_key.
    local->cache().cached_fetch(c.key, c.ttl, [&] {
      fetched = true;
      return GatewayCache::Outcome(util::Json());
    });
    EXPECT_FALSE(fetched) << "the answer is stored under " << c.key;
    EXPECT_EQ(fake.requests().size(), before + 2);
    // At exactly the lifetime the entry has expired. The next read sends a third request, and its
    // written answer must equal the first.
    clock->advance(1ms);
    EXPECT_EQ(c.read(*local), first);
    EXPECT_EQ(fake.requests().size(), before + 3) << "expired";
    // Sets an empty list of responses for this target before the next case.
    fake.on("GET", c.target, {});
  }
}

// Every read in the table differs in page size, credential kind or token. Each must therefore get
// its own cache entry and its own request.
TEST_F(JobReads, ReadsThatDifferInPageSizeOrCredentialAreCachedApart) {
  fake.on("GET", "/v1/jobs?limit=50", {json_response(200, kListBody)});
  fake.on("GET", "/v1/jobs?limit=51", {json_response(200, kListBody)});
  fake.on("GET", "/v1/network/recent-jobs?limit=20", {json_response(200, kListBody)});
  fake.on("GET", "/v1/network/recent-jobs?limit=21", {json_response(200, kListBody)});
  // Cookie "tok-a" and bearer "tok-a" share a token yet must not share an entry, and neither may
  // cookies "tok-a" and "tok-b".
  const Read reads[] = {
      mine(50, GatewayAuth::none()), mine(51, GatewayAuth::none()), mine(50, cookie("tok-a")),
      mine(50, cookie("tok-b")),     mine(50, bearer("tok-a")),     recent(20),
      recent(21),
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& read : reads) EXPECT_TRUE(read(client));
  }
  // Seven reads over two rounds make seven requests: each read fetches once, and its repeat is
  // served from the cache.
  EXPECT_EQ(fake.requests().size(), std::size(reads)) << "one request per read, the second round from the cache";
}

// get_job refuses each of these blank ids with invalid_request and sends nothing, so the fake's
// log stays empty.
TEST_F(JobReads, ABlankIdIsRefusedBeforeAnythingIsSent) {
  for (std::string_view id : {"", "   ", "\t\n", "\xE3\x80\x80"}) {
    auto read = get_job(client, id);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), GatewayError::invalid_request("job id is required"));
  }
  EXPECT_TRUE(fake.requests().empty());
}

// A 200 whose body fails decoding or a check is cached with its error, so the second read sends
// nothing. A 404 error is not cached, so both reads reach the server.
TEST_F(JobReads, AnAnswerThatFailsIsServedAgainFromTheCacheAndAnErrorIsNot) {
  struct Case {
    const char* name;
    Read read;
    std::string target;
    int status;
    std::string body;
    GatewayError error;
    std::size_t requests;  // for two reads
  };
  const Case cases[] = {
      {"recent jobs failing a check", recent(20), "/v1/network/recent-jobs?limit=20", 200,
       R"({"object":"list","data":[{"jobId":" ","model":"m","status":"ok","createdAt":1}]})",
       GatewayError::unexpected_shape("job_id must be a non-empty string"), 1},
      {"my jobs failing to decode", mine(50, cookie("tok")), "/v1/jobs?limit=50", 200, R"({"data":[]})",
       GatewayError::unexpected_shape(kShape + "missing field `object`"), 1},
      {"a job not found", job("missing"), "/v1/jobs/missing", 404,
       R"({"error":{"type":"not_found","message":"job not found"}})",
       GatewayError(GatewayErrorKind::NotFound, "job not found"), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.on("GET", c.target, {json_response(c.status, c.body)});
    for (int i = 0; i < 2; ++i) {
      auto read = c.read(client);
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error);
    }
    // Per the table, the two failing 200 answers take one request each, and the not-found read
    // takes two.
    EXPECT_EQ(fake.count("GET", c.target), c.requests);
  }
}

}  // namespace
}  // namespace velmora::gateway
