/*
 * Tests reading disputes and arbitration cases. read_checked first matches the JSON against the
 * record's members and types, then checks their content. write_record writes the record back in a
 * fixed member order. expect_variants applies JSON-pointer edits to a base document and expects
 * either the given message or, for "", a successful read. The gateway reads get_job_dispute and
 * get_arbitration_case are then run against a FakeGateway on a ManualClock to check their
 * endpoints, id handling, retry, caching and errors.
 */
#include <gtest/gtest.h>

#include <functional>

#include "doubles.hpp"
#include "edits.hpp"
#include "fake_gateway.hpp"
#include "gateway/disputes.hpp"

namespace velmora::gateway {
namespace {

using testing::FakeGateway;
using testing::json_response;
using namespace std::chrono_literals;

using namespace test_edits;

// Eleven members, where "arbitrator" is not part of the record and is dropped when read.
constexpr std::string_view kDispute = R"({
  "jobId": "job_01JF3M7Q2K",
  "status": "counter_evidence",
  "challenger": "0x5B38Da6a701c568545dCfcB03FcB875f56beddC4",
  "defendant": "0xAb8483F64d9C6d1EcF9b849Ae677dD3315835cb2",
  "bondWei": "50000000000000000",
  "evidenceHash": "0x3f1c0b9d6a2e4c8f7b5a1d0e9c8b7a6f5e4d3c2b1a0f9e8d7c6b5a4f3e2d1c0b",
  "counterEvidenceHash": "",
  "raisedAt": 1765649400,
  "counterEvidenceDeadline": 1765735800,
  "challengerWon": false,
  "arbitrator": "0x01"
})";

// The written form: the ten record members in this order, without the extra member.
constexpr const char* kDisputeWritten =
    R"({"jobId":"job_01JF3M7Q2K","status":"counter_evidence","challenger":"0x5B38Da6a701c568545dCfcB03FcB875f56beddC4",)"
    R"("defendant":"0xAb8483F64d9C6d1EcF9b849Ae677dD3315835cb2","bondWei":"50000000000000000",)"
    R"("evidenceHash":"0x3f1c0b9d6a2e4c8f7b5a1d0e9c8b7a6f5e4d3c2b1a0f9e8d7c6b5a4f3e2d1c0b",)"
    R"("counterEvidenceHash":"","raisedAt":1765649400,"counterEvidenceDeadline":1765735800,"challengerWon":false})";

// A dispute also reads from an array of ten positional values in member order, and negative
// instants are accepted there.
TEST(DisputeRecords, ADisputeIsReadCheckedAndWrittenWithItsTenMembers) {
  auto dispute = read_checked<DisputeView>(util::Json::parse(kDispute));
  ASSERT_TRUE(dispute) << dispute.error().message();
  EXPECT_EQ(dispute->raised_at, 1765649400);
  EXPECT_EQ(util::json_text(write_record(*dispute)), kDisputeWritten);

  auto array = read_checked<DisputeView>(
      util::Json::parse(R"(["j","resolved","0xc","0xd","0","0xe","0xf",-1,-2,true])"));
  ASSERT_TRUE(array) << array.error().message();
  EXPECT_EQ(util::json_text(write_record(*array)),
            R"({"jobId":"j","status":"resolved","challenger":"0xc","defendant":"0xd","bondWei":"0","evidenceHash":"0xe",)"
            R"("counterEvidenceHash":"0xf","raisedAt":-1,"counterEvidenceDeadline":-2,"challengerWon":true})");
}

// Each variant gives a name, pointer edits (an empty replacement removes the member) and the
// expected message. Type errors carry kShape plus the failing member's path. Content checks report
// the first failing member in record order, so status is named before bondWei whatever the edit
// order. Empty hashes and parties pass, and bondWei "0100" passes, while "", "1e18" and "1.0" are
// refused.
TEST(DisputeRecords, ADisputeRefusesEveryBadVariantWithItsMessage) {
  expect_variants<DisputeView>(kDispute, {
      {"bondWei 0100", {{"/bondWei", R"("0100")"}}, ""},
      {"empty hashes and parties", {{"/challenger", R"("")"}, {"/evidenceHash", R"("")"}}, ""},
      {"counterEvidenceHash missing", {{"/counterEvidenceHash", {}}}, kShape + "missing field `counterEvidenceHash`"},
      {"challengerWon 1", {{"/challengerWon", "1"}},
       kShape + "invalid type: integer `1`, expected a boolean at challengerWon"},
      {"challengerWon null", {{"/challengerWon", "null"}},
       kShape + "invalid type: null, expected a boolean at challengerWon"},
      {"challengerWon a string", {{"/challengerWon", R"("true")"}},
       kShape + R"(invalid type: string "true", expected a boolean at challengerWon)"},
      {"raisedAt with a fraction", {{"/raisedAt", "1765649400.0"}},
       kShape + "invalid type: floating point `1765649400.0`, expected i64 at raisedAt"},
      {"snake_case bond_wei", {{"/bondWei", {}}, {"/bond_wei", R"("1")"}}, kShape + "missing field `bondWei`"},
      {"jobId blank", {{"/jobId", R"("  ")"}}, "jobId must be a non-empty string"},
      {"status blank", {{"/status", R"("")"}}, "status must be a non-empty string"},
      {"bondWei empty", {{"/bondWei", R"("")"}}, "bondWei must be a decimal wei string"},
      {"bondWei 1e18", {{"/bondWei", R"("1e18")"}}, "bondWei must be a decimal wei string"},
      {"status before bondWei", {{"/bondWei", R"("1.0")"}, {"/status", R"(" ")"}}, "status must be a non-empty string"},
  });
  // An array must hold exactly ten values, and a value that is neither an object nor an array is
  // refused.
  for (auto [text, message] : std::initializer_list<std::pair<const char*, std::string>>{
           {R"(["j","s","0xc","0xd","1","0xe","0xf",1,2])", "invalid length 9, expected struct DisputeView with 10 elements"},
           {R"(["j","s","0xc","0xd","1","0xe","0xf",1,2,false,0])",
            "invalid length 11, expected struct DisputeView with 10 elements"},
           {"true", "invalid type: boolean `true`, expected struct DisputeView"},
       }) {
    SCOPED_TRACE(text);
    auto read = read_checked<DisputeView>(util::Json::parse(text));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), kShape + message);
  }
}

// Sixteen record members plus "round", which the record does not keep.
constexpr std::string_view kCase = R"({
  "jobId": "job_01JF3M7Q2K",
  "status": "open",
  "phase": "commit",
  "outcome": "",
  "challenger": "0x5B38Da6a701c568545dCfcB03FcB875f56beddC4",
  "defendant": "0xAb8483F64d9C6d1EcF9b849Ae677dD3315835cb2",
  "bondWei": "50000000000000000",
  "evidenceHash": "0x3f1c0b9d6a2e4c8f7b5a1d0e9c8b7a6f5e4d3c2b1a0f9e8d7c6b5a4f3e2d1c0b",
  "openedAt": 1765649400,
  "commitDeadline": 1765692600,
  "revealDeadline": 1765735800,
  "panel": ["0x4B20993Bc481177ec7E8f571ceCaE8A9e22C02db", "0x78731D3Ca6b7E34aC0F824c42a7cC18A495cabaB",
            "0x617F2E2fD72FD9D5503197092aC168c91465E7f2"],
  "committedCount": 2,
  "revealedCount": 0,
  "votesSlash": 0,
  "votesNoSlash": 0,
  "round": 1
})";

TEST(DisputeRecords, ACaseIsReadCheckedAndWrittenWithItsSixteenMembers) {
  auto found = read_checked<StandardCaseView>(util::Json::parse(kCase));
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->panel.size(), 3u);
  EXPECT_EQ(util::json_text(write_record(*found)),
            R"({"jobId":"job_01JF3M7Q2K","status":"open","phase":"commit","outcome":"",)"
            R"("challenger":"0x5B38Da6a701c568545dCfcB03FcB875f56beddC4",)"
            R"("defendant":"0xAb8483F64d9C6d1EcF9b849Ae677dD3315835cb2","bondWei":"50000000000000000",)"
            R"("evidenceHash":"0x3f1c0b9d6a2e4c8f7b5a1d0e9c8b7a6f5e4d3c2b1a0f9e8d7c6b5a4f3e2d1c0b",)"
            R"("openedAt":1765649400,"commitDeadline":1765692600,"revealDeadline":1765735800,)"
            R"("panel":["0x4B20993Bc481177ec7E8f571ceCaE8A9e22C02db","0x78731D3Ca6b7E34aC0F824c42a7cC18A495cabaB",)"
            R"("0x617F2E2fD72FD9D5503197092aC168c91465E7f2"],"committedCount":2,"revealedCount":0,"votesSlash":0,)"
            R"("votesNoSlash":0})");

  // An absent panel reads as empty and writes as "[]", while an explicit null is refused.
  auto without_panel = read_checked<StandardCaseView>(edited(kCase, {{"/panel", {}}}));
  ASSERT_TRUE(without_panel);
  EXPECT_EQ(util::json_text(write_record(*without_panel)["panel"]), "[]");
}

// An empty outcome or evidenceHash, a zero bond, negative instants and an empty panel are all
// accepted. The counts are u64, so -1 and 2.5 are refused. The content checks run jobId before
// bondWei and status before phase.
TEST(DisputeRecords, ACaseRefusesEveryBadVariantWithItsMessage) {
  expect_variants<StandardCaseView>(kCase, {
      {"empty outcome and evidenceHash", {{"/outcome", R"("")"}, {"/evidenceHash", R"("")"}}, ""},
      {"bondWei 0", {{"/bondWei", R"("0")"}}, ""},
      {"negative instants", {{"/openedAt", "-1"}, {"/commitDeadline", "-2"}, {"/revealDeadline", "-3"}}, ""},
      {"empty panel", {{"/panel", "[]"}}, ""},
      {"panel null", {{"/panel", "null"}}, kShape + "invalid type: null, expected a sequence at panel"},
      {"panel with a number", {{"/panel/1", "7"}}, kShape + "invalid type: integer `7`, expected a string at panel[1]"},
      {"panel a string", {{"/panel", R"("0x4B20")"}},
       kShape + R"(invalid type: string "0x4B20", expected a sequence at panel)"},
      {"outcome missing", {{"/outcome", {}}}, kShape + "missing field `outcome`"},
      {"outcome null", {{"/outcome", "null"}}, kShape + "invalid type: null, expected a string at outcome"},
      {"votesSlash -1", {{"/votesSlash", "-1"}}, kShape + "invalid value: integer `-1`, expected u64 at votesSlash"},
      {"votesSlash 2.5", {{"/votesSlash", "2.5"}},
       kShape + "invalid type: floating point `2.5`, expected u64 at votesSlash"},
      {"snake_case votes_no_slash", {{"/votesNoSlash", {}}, {"/votes_no_slash", "0"}},
       kShape + "missing field `votesNoSlash`"},
      {"jobId blank", {{"/jobId", R"("\n")"}}, "jobId must be a non-empty string"},
      {"status blank", {{"/status", R"("")"}}, "status must be a non-empty string"},
      {"phase empty", {{"/phase", R"("")"}}, "phase must be a non-empty string"},
      {"bondWei 1e18", {{"/bondWei", R"("1e18")"}}, "bondWei must be a decimal wei string"},
      {"bondWei 1.0", {{"/bondWei", R"("1.0")"}}, "bondWei must be a decimal wei string"},
      {"bondWei empty", {{"/bondWei", R"("")"}}, "bondWei must be a decimal wei string"},
      {"jobId before bondWei", {{"/jobId", R"(" ")"}, {"/bondWei", R"("x")"}}, "jobId must be a non-empty string"},
      {"status before phase", {{"/status", R"(" ")"}, {"/phase", R"(" ")"}}, "status must be a non-empty string"},
  });
  // Fifteen positional values are one short of the sixteen members, so the array is refused.
  auto short_array = read_checked<StandardCaseView>(
      util::Json::parse(R"(["j","open","commit","","0xc","0xd","1","0xe",1,2,3,[],2,0,0])"));
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().message(),
            kShape + "invalid length 15, expected struct StandardCaseView with 16 elements");
}

// --- The reads -------------------------------------------------------------

Read dispute(std::string id) {
  // Copies the id into the closure so each case keeps its own, and passes the result through
  // `written` so two reads can be compared by value.
  return [=](const GatewayClient& c) { return written(get_job_dispute(c, id)); };
}
Read arbitration(std::string id) {
  return [=](const GatewayClient& c) { return written(get_arbitration_case(c, id)); };
}

// All clients here share the one ManualClock, so advancing it ages every client's cache.
class DisputeReads : public ::testing::Test {
 protected:
  FakeGateway fake;
  std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
  GatewayClient client = *GatewayClient::create(fake.url(), clock);
};

// Each id is trimmed, percent-encoded as one path segment in the target, and kept trimmed but
// unencoded in the cache key. The first answer is a 502, so one retry follows, and neither request
// carries a credential.
TEST_F(DisputeReads, EachReadGoesToItsEndpointWithRetryAndIsCachedUnderItsKeyFor15s) {
  struct Case {
    const char* name;
    Read read;
    std::string target, key;
    std::string_view body;
  };
  const Case cases[] = {
      {"dispute", dispute("job-42"), "/v1/disputes/job-42", "job-dispute:job-42", kDispute},
      {"dispute, trimmed id", dispute(" abc\t"), "/v1/disputes/abc", "job-dispute:abc", kDispute},
      {"dispute, a path as id", dispute("../status"), "/v1/disputes/%2E%2E%2Fstatus", "job-dispute:../status",
       kDispute},
      {"case", arbitration("job-42"), "/v1/arbitration/job-42", "arbitration-case:job-42", kCase},
      {"case, trimmed id", arbitration(" abc "), "/v1/arbitration/abc", "arbitration-case:abc", kCase},
      {"case, a query as id", arbitration("x?limit=1"), "/v1/arbitration/x%3Flimit%3D1", "arbitration-case:x?limit=1",
       kCase},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto local = GatewayClient::create(fake.url(), clock);  // a cache of its own
    ASSERT_TRUE(local);
    std::size_t before = fake.requests().size();
    fake.on("GET", c.target, {json_response(502, ""), json_response(200, std::string(c.body))});
    auto first = c.read(*local);
    ASSERT_TRUE(first) << first.error().debug();
    auto log = fake.requests();
    ASSERT_EQ(log.size(), before + 2) << "one retry after the 502";
    for (std::size_t i = before; i < log.size(); ++i) {
      EXPECT_EQ(log[i].target, c.target);
      EXPECT_EQ(log[i].header_count("cookie") + log[i].header_count("authorization"), 0u) << "public: no credential";
    }
    // Worked boundary: at 15 s minus 1 ms the stored answer is served without a request. One more
    // millisecond makes it exactly 15 s old, which counts as expired, so a third request goes out.
    clock->advance(15s - 1ms);
    EXPECT_EQ(c.read(*local), first);
    bool fetched = false;
    // Probing the cache directly under the expected key proves where the answer was stored.
    local->cache().cached_fetch(c.key, 15s, [&] {
      fetched = true;
      return GatewayCache::Outcome(util::Json());
    });
    EXPECT_FALSE(fetched) << "the answer is stored under " << c.key;
    EXPECT_EQ(fake.requests().size(), before + 2);
    clock->advance(1ms);
    EXPECT_EQ(c.read(*local), first);
    EXPECT_EQ(fake.requests().size(), before + 3) << "expired";
    fake.on("GET", c.target, {});
  }
}

// A blank id, including one of only escaped bytes, is refused as invalid_request before any
// request is built.
TEST_F(DisputeReads, ABlankIdIsRefusedBeforeAnythingIsSent) {
  for (const Read& read : {dispute("  "), dispute(""), arbitration("  "), arbitration("\xC2\xA0")}) {
    auto answer = read(client);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), GatewayError::invalid_request("job id is required"));
  }
  EXPECT_TRUE(fake.requests().empty());
}

// The dispute body passes the type check, but bondWei "1.5" fails the content check. The fetched
// JSON is stored, so the second read fails the same way without a new request. The case read is
// cached on its own, while the 404 is fetched on every read.
TEST_F(DisputeReads, AFailingDisputeIsServedAgainFromTheCacheWhileTheCaseIsReadOnItsOwn) {
  fake.on("GET", "/v1/disputes/j1", {json_response(200, edited(kDispute, {{"/bondWei", R"("1.5")"}}).dump())});
  fake.on("GET", "/v1/arbitration/j1", {json_response(200, std::string(kCase))});
  fake.on("GET", "/v1/arbitration/gone", {json_response(404, R"({"error":{"type":"not_found","message":"no case"}})")});
  for (int i = 0; i < 2; ++i) {
    auto failed = get_job_dispute(client, "j1");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), GatewayError::unexpected_shape("bondWei must be a decimal wei string"));
    EXPECT_TRUE(get_arbitration_case(client, "j1"));
    auto missing = get_arbitration_case(client, "gone");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), GatewayError(GatewayErrorKind::NotFound, "no case"));
  }
  EXPECT_EQ(fake.count("GET", "/v1/disputes/j1"), 1u);
  EXPECT_EQ(fake.count("GET", "/v1/arbitration/j1"), 1u);
  EXPECT_EQ(fake.count("GET", "/v1/arbitration/gone"), 2u) << "errors are never cached";
}

}  // namespace
}  // namespace velmora::gateway
