/*
 * Tests the session status record and the read that fetches it. The record tests read
 * kSessionStatus, or edited copies of it, and compare the written JSON text or the exact
 * GatewayError. Edits that break two members at once fix the order in which the checks run. The
 * fetch test shows that each read retries once after a 503 and is sent again rather than cached.
 * It also checks that each read carries at most one credential header, and that a 401 with an
 * error body becomes an unauthorized error.
 */
#include <gtest/gtest.h>

#include "edits.hpp"
#include "fake_gateway.hpp"
#include "gateway/sessions.hpp"

namespace velmora::gateway {
namespace {

using testing::FakeGateway;
using testing::json_response;

using namespace test_edits;

// Every amount, nonce and deadline is a decimal string, while the debit count is a plain integer.
// The session's signature is not among the members written back.
constexpr std::string_view kSessionStatus = R"({
  "requester": "0x5B38Da6a701c568545dCfcB03FcB875f56beddC4",
  "settler": "0x7a250d5630B4cF539739dF2C5dAcb4c659F2488D",
  "session": {
    "nonce": "7",
    "maxSpendWei": "5000000000000000000",
    "deadline": "1765736400",
    "spentAgainstWei": "1245450000000000",
    "capRemainingWei": "4998754550000000000",
    "signature": "0x01"
  },
  "credit": {"balanceWei": "12000000000000000000"},
  "pendingDebits": {"count": 3, "totalWei": "311000000000000"},
  "headroomWei": "4998443550000000000"
})";

TEST(SessionStatusRecords, AStatusIsReadCheckedAndWrittenWithItsSixMembers) {
  auto status = read_session_status(util::Json::parse(kSessionStatus));
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->pending_debits.count, 3u);
  // The written form keeps the six top-level members and five session members, so "signature" is
  // left out.
  EXPECT_EQ(util::json_text(write_record(*status)),
            R"({"requester":"0x5B38Da6a701c568545dCfcB03FcB875f56beddC4",)"
            R"("settler":"0x7a250d5630B4cF539739dF2C5dAcb4c659F2488D",)"
            R"("session":{"nonce":"7","maxSpendWei":"5000000000000000000","deadline":"1765736400",)"
            R"("spentAgainstWei":"1245450000000000","capRemainingWei":"4998754550000000000"},)"
            R"("credit":{"balanceWei":"12000000000000000000"},"pendingDebits":{"count":3,"totalWei":"311000000000000"},)"
            R"("headroomWei":"4998443550000000000"})");

  // A missing session and headroomWei read the same as explicit nulls, and both write as null.
  for (const auto& edits : {std::vector<Edit>{{"/session", {}}, {"/headroomWei", {}}},
                            std::vector<Edit>{{"/session", "null"}, {"/headroomWei", "null"}}}) {
    auto bare = read_session_status(edited(kSessionStatus, edits));
    ASSERT_TRUE(bare) << bare.error().message();
    EXPECT_EQ(util::json_text(write_record(*bare)),
              R"({"requester":"0x5B38Da6a701c568545dCfcB03FcB875f56beddC4",)"
              R"("settler":"0x7a250d5630B4cF539739dF2C5dAcb4c659F2488D","session":null,)"
              R"("credit":{"balanceWei":"12000000000000000000"},)"
              R"("pendingDebits":{"count":3,"totalWei":"311000000000000"},"headroomWei":null})");
  }
  // Nested records also accept positional arrays: the session's fifth element is capRemainingWei,
  // so it reads "5".
  auto arrays = read_session_status(
      util::Json::parse(R"(["0xr","0xs",["1","2","3","4","5"],["6"],[0,"0"],"9"])"));
  ASSERT_TRUE(arrays) << arrays.error().message();
  EXPECT_EQ(arrays->session->cap_remaining_wei, "5");
}

TEST(SessionStatusRecords, AStatusRefusesEveryBadVariantWithItsMessage) {
  struct Variant {
    const char* name;
    std::vector<Edit> edits;
    std::string message;  // "": reads and passes
  };
  // A deadline is checked as a decimal wei string like the amounts, so "86400" passes and " 86400"
  // fails. The pairs fix the check order: settler before balanceWei, totalWei before the session,
  // the session before headroomWei, and deadline before capRemainingWei. With session null its
  // checks are skipped, but the headroomWei check still runs.
  const Variant variants[] = {
      {"headroomWei 0", {{"/headroomWei", R"("0")"}}, ""},
      {"deadline 86400", {{"/session/deadline", R"("86400")"}}, ""},
      {"count 0", {{"/pendingDebits/count", "0"}}, ""},
      {"no session: its checks do not run", {{"/session", "null"}, {"/headroomWei", R"("")"}},
       "headroomWei must be a decimal wei string"},
      {"requester missing", {{"/requester", {}}}, kShape + "missing field `requester`"},
      {"credit a bare string", {{"/credit", R"("12")"}},
       kShape + R"(invalid type: string "12", expected struct CreditBalance at credit)"},
      {"credit null", {{"/credit", "null"}}, kShape + "invalid type: null, expected struct CreditBalance at credit"},
      {"session a number", {{"/session", "1"}},
       kShape + "invalid type: integer `1`, expected struct CreditSessionInfo at session"},
      {"pendingDebits without count", {{"/pendingDebits/count", {}}},
       kShape + "missing field `count` at pendingDebits"},
      {"count -1", {{"/pendingDebits/count", "-1"}},
       kShape + "invalid value: integer `-1`, expected u64 at pendingDebits.count"},
      {"count 1.0", {{"/pendingDebits/count", "1.0"}},
       kShape + "invalid type: floating point `1.0`, expected u64 at pendingDebits.count"},
      {"count past u64", {{"/pendingDebits/count", "18446744073709551616"}},
       kShape + "invalid type: floating point `1.8446744073709552e+19`, expected u64 at pendingDebits.count"},
      {"snake_case total_wei", {{"/pendingDebits/totalWei", {}}, {"/pendingDebits/total_wei", R"("1")"}},
       kShape + "missing field `totalWei` at pendingDebits"},
      {"snake_case balance_wei", {{"/credit/balanceWei", {}}, {"/credit/balance_wei", R"("1")"}},
       kShape + "missing field `balanceWei` at credit"},
      {"snake_case max_spend_wei", {{"/session/maxSpendWei", {}}, {"/session/max_spend_wei", R"("1")"}},
       kShape + "missing field `maxSpendWei` at session"},
      {"snake_case headroom ignored", {{"/headroomWei", {}}, {"/headroom_wei", R"("x")"}}, ""},
      {"a session amount a number", {{"/session/nonce", "7"}},
       kShape + "invalid type: integer `7`, expected a string at session.nonce"},
      {"credit as a long array", {{"/credit", R"(["1","2"])"}},
       kShape + "invalid length 2, expected struct CreditBalance with 1 element at credit"},
      {"requester blank", {{"/requester", R"(" ")"}}, "requester must be a non-empty string"},
      {"settler blank", {{"/settler", R"("")"}}, "settler must be a non-empty string"},
      {"balanceWei bad", {{"/credit/balanceWei", R"("12.0")"}}, "balance_wei must be a decimal wei string"},
      {"totalWei bad", {{"/pendingDebits/totalWei", R"("")"}}, "total_wei must be a decimal wei string"},
      {"nonce 0x1f", {{"/session/nonce", R"("0x1f")"}}, "nonce must be a decimal wei string"},
      {"maxSpendWei bad", {{"/session/maxSpendWei", R"("-5")"}}, "max_spend_wei must be a decimal wei string"},
      {"deadline bad", {{"/session/deadline", R"(" 86400")"}}, "deadline must be a decimal wei string"},
      {"spentAgainstWei empty", {{"/session/spentAgainstWei", R"("")"}}, "spent_against_wei must be a decimal wei string"},
      {"capRemainingWei bad", {{"/session/capRemainingWei", R"("1e18")"}},
       "cap_remaining_wei must be a decimal wei string"},
      {"headroomWei empty", {{"/headroomWei", R"("")"}}, "headroomWei must be a decimal wei string"},
      {"settler before balanceWei", {{"/settler", R"("\t")"}, {"/credit/balanceWei", R"("x")"}},
       "settler must be a non-empty string"},
      {"totalWei before the session", {{"/pendingDebits/totalWei", R"("x")"}, {"/session/nonce", R"("x")"}},
       "total_wei must be a decimal wei string"},
      {"the session before headroomWei", {{"/session/capRemainingWei", R"("x")"}, {"/headroomWei", R"("x")"}},
       "cap_remaining_wei must be a decimal wei string"},
      {"session amounts in order", {{"/session/capRemainingWei", R"("x")"}, {"/session/deadline", R"("x")"}},
       "deadline must be a decimal wei string"},
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    auto read = read_session_status(edited(kSessionStatus, v.edits));
    if (v.message.empty()) {
      EXPECT_TRUE(read) << read.error().message();
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), GatewayError::unexpected_shape(v.message));
    }
  }
  // In array form the top level needs all six elements, headroomWei included, though it may be
  // absent from an object. The session needs five elements, credit one and pendingDebits two.
  for (auto [text, message] : std::initializer_list<std::pair<const char*, const char*>>{
           {R"(["0xr","0xs",null,["6"],[0,"0"]])", "invalid length 5, expected struct SessionStatusResponse with 6 elements"},
           {R"(["0xr","0xs",["1","2","3","4"],["6"],[0,"0"],null])",
            "invalid length 4, expected struct CreditSessionInfo with 5 elements at session"},
           {R"(["0xr","0xs",null,[],[0,"0"],null])", "invalid length 0, expected struct CreditBalance with 1 element at credit"},
           {R"(["0xr","0xs",null,["6"],[0],null])", "invalid length 1, expected struct PendingDebits with 2 elements at pendingDebits"},
       }) {
    SCOPED_TRACE(text);
    auto read = read_session_status(util::Json::parse(text));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), kShape + message);
  }
}

TEST(SessionStatusReads, EveryReadSendsItsCredentialToTheSessionsEndpointWithRetryAndNoCache) {
  FakeGateway fake;
  // No clock is given, and no cache is involved: the requests below show every read going out.
  auto client = GatewayClient::create(fake.url());
  ASSERT_TRUE(client);
  struct Case {
    const char* name;
    GatewayAuth auth;
    std::optional<std::pair<std::string, std::string>> credential;  // the header sent, if any
  };
  const Case cases[] = {
      {"none", GatewayAuth::none(), {}},
      {"cookie", GatewayAuth::cookie(util::Secret(std::string_view("tok-a"))), std::pair{"cookie", "velm_session=tok-a"}},
      {"bearer", GatewayAuth::bearer(util::Secret(std::string_view("tok-a"))), std::pair{"authorization", "Bearer tok-a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.on("GET", "/v1/sessions", {json_response(503, "{}"), json_response(200, std::string(kSessionStatus))});
    std::size_t before = fake.requests().size();
    // Both reads must succeed even though only two answers are queued, and the second read must
    // not be served from a cache.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(get_session_status(*client, c.auth));
    auto log = fake.requests();
    // The first read costs two requests (the 503, then the retry) and the second costs one, so
    // three in all.
    ASSERT_EQ(log.size(), before + 3)
        << "the first read retried after the 503; the second was sent again, not cached";
    for (std::size_t i = before; i < log.size(); ++i) {
      EXPECT_EQ(log[i].method, "GET");
      EXPECT_EQ(log[i].target, "/v1/sessions");
      EXPECT_EQ(log[i].header_count("cookie") + log[i].header_count("authorization"), c.credential ? 1u : 0u);
      if (c.credential) {
        EXPECT_EQ(log[i].header(c.credential->first), c.credential->second);
      }
    }
  }
  fake.on("GET", "/v1/sessions", {json_response(401, R"({"error":{"type":"unauthorized","message":"no session"}})")});
  auto refused = get_session_status(*client, GatewayAuth::none());
  ASSERT_FALSE(refused);
  // The error body's message becomes the unauthorized error's message, compared as a whole
  // GatewayError.
  EXPECT_EQ(refused.error(), GatewayError::unauthorized("no session"));
}

}  // namespace
}  // namespace velmora::gateway
