// The gateway poller against the fake gateway on 127.0.0.1 with a pause of a
// millisecond: what each cycle hands to dispatch, the lines it writes, the
// operator line from the stored session and the node list, and the threshold
// read from the environment. Each dispatch moves the poller's clock past
// every cache lifetime, so each cycle asks the gateway again.

#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

#include "doubles.hpp"
#include "fake_gateway.hpp"
#include "tray/poller.hpp"
#include "tray_support.hpp"
#include "wallet/keyring.hpp"

namespace velmora::tray {
namespace {

using namespace std::chrono_literals;
using testing::DispatchRecord;
using testing::FakeResponse;
using testing::json_response;
using testing::kUnreachable;
using testing::LineRecord;
using Dispatches = std::vector<std::vector<AlertCandidate>>;

// Only status and node count vary. rpcOk stays true and openIncidents 0, so between these
// responses only the status rule can fire.
FakeResponse status(std::string_view status, int nodes = 3) {
  return json_response(200, fmt::format(R"({{"status":"{}","nodes":{},"rpcOk":true,"jobs24h":5,)"
                                        R"("lastSettlementAgeSeconds":null,"uptimeSeconds":60,"openIncidents":0}})",
                                        status, nodes));
}
// Only the treasury balance varies, so the treasury rule alone reacts to economics responses.
FakeResponse economics(std::string_view treasury_wei) {
  return json_response(200, fmt::format(R"({{"totalSupplyWei":"1000","burnedWei":"0","treasuryBalanceWei":"{}",)"
                                        R"("stakerPoolWei":"0"}})",
                                        treasury_wei));
}
// Builds a node-list body in which only each wallet varies. An empty list yields "data":[].
FakeResponse nodes(std::vector<std::string_view> wallets) {
  std::string data;
  for (std::string_view wallet : wallets) {
    // A comma goes before every entry except the first.
    if (!data.empty()) data += ',';
    data += fmt::format(R"({{"wallet":"{}","nodeId":"n","reputation":0.5,)"
                        R"("dimensions":{{"accuracy":1,"uptime":1,"latency":1,"longevity":1,"stake":1}},)"
                        R"("flags":0,"claimableRewardsWei":"0","jobsServed":0,"models":[]}})",
                        wallet);
  }
  return json_response(200, R"({"object":"list","data":[)" + data + "]}");
}
// The error message inside this body is what the poller's diagnostic lines quote, as kStatusDown
// shows.
const FakeResponse kServerError =
    json_response(500, R"({"error":{"type":"internal_error","message":"database down"}})");
const std::string kStatusDown = "tray poller: gateway status unavailable: database down";

/// A poller on the fake gateway whose `cycles`-th dispatch is held until the
/// world ends, so nothing runs after what the test reads.
struct PollerWorld {
  testing::FakeGateway gateway;
  std::shared_ptr<testing::MemoryCredentialStore> credentials = std::make_shared<testing::MemoryCredentialStore>();
  std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
  std::shared_ptr<LineRecord> lines = LineRecord::make();
  std::shared_ptr<DispatchRecord> dispatched;
  std::size_t cycles;
  std::shared_ptr<TrayPoller> poller;

  // The record is told `cycles`, so that dispatch blocks until release.
  explicit PollerWorld(std::size_t cycles) : dispatched(std::make_shared<DispatchRecord>(cycles)), cycles(cycles) {}
  // The poller is asked to stop before the held dispatch is let go. Once that dispatch returns, no
  // further cycle should run, and so none can change what the test read.
  ~PollerWorld() {
    if (poller) poller->stop();
    dispatched->release();
  }

  // Starts the poller and returns its first `cycles` dispatches.
  Dispatches run() {
    AlertSink record = DispatchRecord::sink(dispatched);
    poller = run_tray_poller(PollerSettings{
        .gateway_url = gateway.url(),
        .clock = clock,
        .credentials = credentials,
        .dispatch = [clock = clock, record](std::vector<AlertCandidate> candidates) {
          // The clock moves past every cache lifetime before the dispatch is recorded. By the time
          // the test sees a dispatch, the next cycle will ask the gateway afresh.
          clock->advance(61s);
          record(std::move(candidates));
        },
        .diagnostics = LineRecord::sink(lines),
        .pause = 1ms,
    });
    EXPECT_NE(poller, nullptr);
    // Blocks until `cycles` dispatches have arrived.
    return dispatched->wait_for(cycles);
  }
  // Stores a session whose wallet the poller uses for the operator line. The token, tier and
  // expiry are fixed placeholders.
  void sign_in(std::string wallet) {
    ASSERT_TRUE(wallet::store_session_record(
        *credentials, wallet::SessionRecord{.token = "t", .wallet = std::move(wallet), .tier = "free", .exp_unix = 1}));
  }
};

// The expectations rely on the last listed response repeating. In case 1, cycle 1 succeeds, and
// the failing cycles 2 to 4 each log kStatusDown but alert only in cycle 2. In case 3, cycle 2
// receives two errors because the failure is retried once. Cycle 3 then compares 1 → 9, since the
// failed cycle left the baseline alone. Economics failures log nothing.
TEST(TrayPoller, StatusFailuresAreLoggedEachCycleAndAlertOncePerOutage) {
  struct Case {
    const char* name;
    std::vector<FakeResponse> statuses;
    std::vector<FakeResponse> economics;
    Dispatches dispatched;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"three failing cycles after a success",
       {status("ok"), kServerError},
       {economics("1")},
       {{}, {kUnreachable}, {}, {}},
       {kStatusDown, kStatusDown, kStatusDown}},
      {"failures before any success", {kServerError}, {economics("1")}, {{}, {}}, {kStatusDown, kStatusDown}},
      {"an economics failure is silent and skips the treasury",
       {status("ok")},
       {economics("1"), kServerError, kServerError, economics("9")},  // the failure is retried once
       {{}, {}, {{"Treasury balance moved", "Treasury moved up by 0.000000000000000008 VELM (1 \u2192 9 wei)",
                   kRuleTreasuryDelta}}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PollerWorld world(c.dispatched.size());
    world.gateway.on("GET", "/v1/status", c.statuses);
    world.gateway.on("GET", "/v1/network/economics", c.economics);
    EXPECT_EQ(world.run(), c.dispatched);
    EXPECT_EQ(world.lines->lines(), c.lines);
    // No network status alert is raised here, so the node list is never requested.
    EXPECT_EQ(world.gateway.count("GET", "/v1/nodes"), 0u);
  }
}

// The treasury moves 100 → 250, which is 150 wei, shown as 0.00000000000000015 VELM with trailing
// zeros dropped. With no session or an unreadable store, the node list is neither requested nor
// logged. A failing node list is requested twice and logs one line.
TEST(TrayPoller, NetworkStatusAlertsSayWhetherTheOperatorIsAmongTheGatewayNodes) {
  const std::string wallet = "0xAbCdEf0123456789aBcDeF0123456789AbCdEf01";
  const AlertCandidate treasury_moved{
      "Treasury balance moved", "Treasury moved up by 0.00000000000000015 VELM (100 \u2192 250 wei)",
      kRuleTreasuryDelta};
  const std::string degraded = "ok \u2192 degraded \u2014 2 nodes online";
  struct Case {
    const char* name;
    std::optional<std::string> session_wallet;
    std::optional<platform::CredentialStoreError> store_failure;
    FakeResponse node_list;
    std::string status_body;
    std::vector<std::string> lines;
    std::size_t node_requests;
  };
  const Case cases[] = {
      {"listed in other letter case", wallet, std::nullopt,
       nodes({"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0xabcdef0123456789abcdef0123456789abcdef01"}),
       degraded + "\nOperator 0xAbCdEf...Ef01 is listed among gateway nodes", {}, 1},
      {"not listed", wallet, std::nullopt, nodes({"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"}),
       degraded + "\nOperator 0xAbCdEf...Ef01 is not listed among gateway nodes", {}, 1},
      {"a short wallet is shown whole", "0x1234567890", std::nullopt, nodes({"0x1234567890"}),
       degraded + "\nOperator 0x1234567890 is listed among gateway nodes", {}, 1},
      {"the node list fails", wallet, std::nullopt, kServerError, degraded,
       {"tray poller: gateway nodes unavailable: database down"}, 2},
      {"no stored session", std::nullopt, std::nullopt, nodes({}), degraded, {}, 0},
      {"an unreadable store", wallet,
       platform::CredentialStoreError{platform::CredentialStoreError::Kind::Unavailable, "no bus"}, nodes({}),
       degraded, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PollerWorld world(2);
    // The first poll only fills the memory; the second drops to degraded with 2 nodes.
    world.gateway.on("GET", "/v1/status", {status("ok", 3), status("degraded", 2)});
    world.gateway.on("GET", "/v1/network/economics", {economics("100"), economics("250")});
    world.gateway.on("GET", "/v1/nodes", {c.node_list});
    if (c.session_wallet) world.sign_in(*c.session_wallet);
    if (c.store_failure) world.credentials->fail_with(c.store_failure);
    // The first dispatch is empty. The second holds the status alert and then the treasury alert,
    // in rule order.
    Dispatches expected{{}, {{"Network degraded", c.status_body, kRuleNetworkStatus}, treasury_moved}};
    EXPECT_EQ(world.run(), expected);
    EXPECT_EQ(world.lines->lines(), c.lines);
    EXPECT_EQ(world.gateway.count("GET", "/v1/nodes"), c.node_requests) << "asked only in the cycle with alerts";
  }
}

// With threshold 1000, 0 → 1000 stays within it, and the baseline remains 0 since nothing was
// raised. Then 0 → 2001 alerts. "1e18" is logged and leaves the threshold at 0, so 0 → 1 alerts.
TEST(TrayPoller, TheTreasuryThresholdComesFromTheEnvironment) {
  struct Case {
    const char* value;
    std::vector<FakeResponse> treasury;
    Dispatches dispatched;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {" 1_000 ",
       {economics("0"), economics("1000"), economics("2001")},
       {{}, {}, {{"Treasury balance moved", "Treasury moved up by 0.000000000000002001 VELM (0 \u2192 2001 wei)",
                   kRuleTreasuryDelta}}},
       {}},
      {"1e18",
       {economics("0"), economics("1")},
       {{}, {{"Treasury balance moved", "Treasury moved up by 0.000000000000000001 VELM (0 \u2192 1 wei)",
              kRuleTreasuryDelta}}},
       {R"(tray poller: ignoring unparsable VELMORA_TRAY_TREASURY_DELTA_WEI="1e18")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The variable is set before the world exists, so the poller finds it when it starts.
    ASSERT_EQ(setenv(kTreasuryThresholdVariable, c.value, 1), 0);
    {
      PollerWorld world(c.dispatched.size());
      world.gateway.on("GET", "/v1/status", {status("ok")});
      world.gateway.on("GET", "/v1/network/economics", c.treasury);
      EXPECT_EQ(world.run(), c.dispatched);
      EXPECT_EQ(world.lines->lines(), c.lines);
    }
    unsetenv(kTreasuryThresholdVariable);
  }
}

}  // namespace
}  // namespace velmora::tray
