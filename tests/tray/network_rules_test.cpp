// The network alert rules over sequences of polls: which alerts each poll
// raises, with which texts and in which order, and what the memory keeps.

#include <gtest/gtest.h>

#include "tray/alerts.hpp"
#include "tray/poller.hpp"
#include "tray_support.hpp"

namespace velmora::tray {
namespace {

using testing::kUnreachable;
using testing::LineRecord;

// Defaults are 3 nodes, RPC healthy, no open incidents and no treasury. A case can therefore
// change one field and trigger one rule.
PollSnapshot poll(std::string status, std::uint64_t nodes = 3, bool rpc_ok = true, std::uint64_t incidents = 0,
                  std::optional<std::string> treasury = std::nullopt) {
  return PollSnapshot{std::move(status), nodes, rpc_ok, incidents, std::move(treasury)};
}
// An ok poll that differs from the default only in the treasury balance, given in wei as a decimal
// string.
PollSnapshot treasury(std::string wei) { return poll("ok", 3, true, 0, std::move(wei)); }

// One poll handed to diff_alerts, with the exact alerts it must raise, in order.
struct Step {
  std::optional<PollSnapshot> snapshot;  // none: the status request failed
  std::vector<AlertCandidate> raised;
};

// A named poll sequence. `threshold` is the treasury delta threshold set before the first poll.
// `lines` holds every diagnostic expected over the whole sequence, and an empty list means none.
struct Case {
  const char* name;
  std::vector<Step> steps;
  crypto::U256 threshold = 0;
  std::vector<std::string> lines = {};
};

// Each case feeds polls one by one into a fresh memory. A worked trace of the threshold-10 case:
// the baseline is 100. Moving to 105 and then 108 stays within 10, so nothing is raised. Moving to
// 111 is 11 away, so it alerts with 100 → 111, and 111 becomes the baseline. From there, 121 and
// 101 are each exactly 10 away, so a move equal to the threshold raises nothing. In the incident
// case, a fall from 2 to 1 raises nothing, so only rises alert.
TEST(NetworkRules, EachPollRaisesItsAlertsInRuleOrder) {
  // A balance string that the treasury parser rejects, as the expected diagnostics show. Each
  // occurrence writes one line and leaves the stored baseline untouched.
  const std::string too_big = "115792089237316195423570985008687907853269984665640564039457584007913129639936";
  // In the last case the rule order is status, then RPC, then incidents, then treasury. A
  // treasury-less poll keeps the baseline at 0, so the next poll compares 0 → 7. Under "degraded"
  // the incident rise from 2 to 9 is not evaluated.
  const Case cases[] = {
      {"a first successful poll only fills the memory", {{poll("down", 3, false, 3), {}}}},
      {"failures before any success raise nothing", {{std::nullopt, {}}, {std::nullopt, {}}, {std::nullopt, {}}}},
      {"unreachable once per outage, compared afterwards with the values from before it",
       {{poll("ok"), {}},
        {std::nullopt, {kUnreachable}},
        {std::nullopt, {}},
        {std::nullopt, {}},
        {poll("degraded"), {{"Network degraded", "ok \u2192 degraded \u2014 3 nodes online", kRuleNetworkStatus}}},
        {std::nullopt, {kUnreachable}}}},
      {"a status in other letters is a change, and no incident evaluation happens under it",
       {{poll("ok", 3, true, 1), {}},
        {poll("OK", 4, true, 5), {{"Network status: OK", "ok \u2192 OK \u2014 4 nodes online", kRuleNetworkStatus}}},
        {poll("ok", 4, true, 5),
         {{"Network recovered", "OK \u2192 ok \u2014 4 nodes online", kRuleNetworkStatus},
          {"New open incident", "Open incidents increased: 1 \u2192 5", kRuleOpenIncidentsIncreased}}}}},
      {"titles per status, and no singular for one node",
       {{poll("degraded"), {}},
        {poll("ok", 5), {{"Network recovered", "degraded \u2192 ok \u2014 5 nodes online", kRuleNetworkStatus}}},
        {poll("down", 1), {{"Network down", "ok \u2192 down \u2014 1 nodes online", kRuleNetworkStatus}}}}},
      {"a rise during a degraded spell is measured at the next ok poll against the last ok count",
       {{poll("ok", 3, true, 1), {}},
        {poll("degraded", 3, true, 4),
         {{"Network degraded", "ok \u2192 degraded \u2014 3 nodes online", kRuleNetworkStatus}}},
        {poll("ok", 3, true, 2),
         {{"Network recovered", "degraded \u2192 ok \u2014 3 nodes online", kRuleNetworkStatus},
          {"New open incident", "Open incidents increased: 1 \u2192 2", kRuleOpenIncidentsIncreased}}},
        {poll("ok", 3, true, 1), {}}}},
      {"the RPC flag flips both ways",
       {{poll("ok", 3, true), {}},
        {poll("ok", 3, false), {{"RPC health flipped", "rpcOk true \u2192 false", kRuleRpcOkFlip}}},
        {poll("ok", 3, false), {}},
        {poll("ok", 3, true), {{"RPC health flipped", "rpcOk false \u2192 true", kRuleRpcOkFlip}}}}},
      {"threshold 0: any change alerts, no change does not",
       {{treasury("100"), {}},
        {treasury("100"), {}},
        {treasury("101"),
         {{"Treasury balance moved", "Treasury moved up by 0.000000000000000001 VELM (100 \u2192 101 wei)",
           kRuleTreasuryDelta}}}}},
      {"small moves add up until their sum exceeds the threshold, which then becomes the baseline",
       {{treasury("100"), {}},
        {treasury("105"), {}},
        {treasury("108"), {}},
        {treasury("111"),
         {{"Treasury balance moved", "Treasury moved up by 0.000000000000000011 VELM (100 \u2192 111 wei)",
           kRuleTreasuryDelta}}},
        {treasury("121"), {}},
        {treasury("101"), {}}},
       10},
      {"downward moves, in VELM",
       {{treasury("2500000000000000000"), {}},
        {treasury("1000000000000000000"),
         {{"Treasury balance moved",
           "Treasury moved down by 1.5 VELM (2500000000000000000 \u2192 1000000000000000000 wei)",
           kRuleTreasuryDelta}}},
        {treasury("2000000000000000000"),
         {{"Treasury balance moved",
           "Treasury moved up by 1 VELM (1000000000000000000 \u2192 2000000000000000000 wei)", kRuleTreasuryDelta}}}}},
      {"an unparsable treasury is reported each time and leaves the baseline alone",
       {{treasury(too_big), {}},
        {treasury("5"), {}},
        {treasury(too_big), {}},
        {poll("ok"), {}},
        {treasury("7"),
         {{"Treasury balance moved", "Treasury moved up by 0.000000000000000002 VELM (5 \u2192 7 wei)",
           kRuleTreasuryDelta}}}},
       0,
       {"tray poller: unparsable treasuryBalanceWei \"" + too_big + "\"; treated as no data",
        "tray poller: unparsable treasuryBalanceWei \"" + too_big + "\"; treated as no data"}},
      {"every rule in one poll, in order",
       {{poll("ok", 3, true, 0, "0"), {}},
        {poll("ok", 3, true, 0), {}},
        {poll("ok", 3, false, 2, "7"),
         {{"RPC health flipped", "rpcOk true \u2192 false", kRuleRpcOkFlip},
          {"New open incident", "Open incidents increased: 0 \u2192 2", kRuleOpenIncidentsIncreased},
          {"Treasury balance moved", "Treasury moved up by 0.000000000000000007 VELM (0 \u2192 7 wei)",
           kRuleTreasuryDelta}}},
        {poll("degraded", 3, true, 9, "0"),
         {{"Network degraded", "ok \u2192 degraded \u2014 3 nodes online", kRuleNetworkStatus},
          {"RPC health flipped", "rpcOk false \u2192 true", kRuleRpcOkFlip},
          {"Treasury balance moved", "Treasury moved down by 0.000000000000000007 VELM (7 \u2192 0 wei)",
           kRuleTreasuryDelta}}}}},
  };
  // Every case starts from an empty PollerMemory, so no baseline carries over between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PollerMemory memory;
    // The threshold is set before the first poll, so the first baseline is already judged against
    // it.
    memory.threshold = c.threshold;
    // One line record per case gathers diagnostics from all of its polls.
    auto lines = LineRecord::make();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      // Numbered from 1 so that a failure names the poll the way a reader counts them.
      SCOPED_TRACE("poll " + std::to_string(i + 1));
      // A fresh vector for each poll, so each comparison sees only what that poll raised.
      std::vector<AlertCandidate> raised;
      // A null snapshot stands for a failed status request.
      diff_alerts(raised, memory, c.steps[i].snapshot, LineRecord::sink(lines));
      EXPECT_EQ(raised, c.steps[i].raised);
    }
    // Diagnostics are checked once, after the whole sequence, so their count across polls matters
    // too.
    EXPECT_EQ(lines->lines(), c.lines);
  }
}

// Worked values: " 1_000 " trims to 1000 with the underscore taken as a separator. Padding that
// includes an ideographic space also trims, and 0x10 reads as hex 16. Unset, the byte string and
// empty all give 0 silently. "1e18" and " -5\n" give 0 plus one line quoting the raw value
// unchanged.
TEST(NetworkRules, TheThresholdVariableIsTrimmedParsedAndReportedWhenUnparsable) {
  struct Case {
    const char* value;
    crypto::U256 threshold;
    std::vector<std::string> lines = {};
  };
  const Case cases[] = {
      {nullptr, 0},
      {"\xff\xfe", 0},
      {" 1_000 ", 1000},
      {"\u3000 0x10\t", 16},
      {"0x10", 16},
      {"", 0},
      {"1e18", 0, {R"(tray poller: ignoring unparsable VELMORA_TRAY_TREASURY_DELTA_WEI="1e18")"}},
      {" -5\n", 0, {R"(tray poller: ignoring unparsable VELMORA_TRAY_TREASURY_DELTA_WEI=" -5\n")"}},
  };
  for (const Case& c : cases) {
    // A null value cannot be streamed into the trace, so it is labelled "unset".
    SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
    auto lines = LineRecord::make();
    // The value arrives as a raw C string, the way an environment lookup returns it.
    EXPECT_EQ(read_treasury_threshold(c.value, LineRecord::sink(lines)), c.threshold);
    EXPECT_EQ(lines->lines(), c.lines);
  }
}

// Wallets of 12 characters stay whole. Longer ones keep their first 8 and last 4 characters around
// "...", counting characters rather than bytes, as the accented case shows. Matching needs the
// whole wallet: a one-character-shorter node does not match. Case is ignored for ASCII letters
// only, so É and é differ. The line starts with a newline so it can follow a status body.
TEST(NetworkRules, TheOperatorLineShortensLongWalletsAndMatchesIgnoringAsciiCase) {
  const std::string long_wallet = "0xAbCdEf0123456789aBcDeF0123456789AbCdEf01";
  struct Case {
    std::string wallet;
    std::vector<std::string_view> nodes;
    std::string line;
  };
  const Case cases[] = {
      {long_wallet, {"0xffff", "0xabcdef0123456789abcdef0123456789abcdef01"},
       "\nOperator 0xAbCdEf...Ef01 is listed among gateway nodes"},
      {long_wallet, {"0xabcdef0123456789abcdef0123456789abcdef0"},
       "\nOperator 0xAbCdEf...Ef01 is not listed among gateway nodes"},
      {"0x1234567890", {}, "\nOperator 0x1234567890 is not listed among gateway nodes"},
      {"0x1234567890AB", {"0X1234567890ab"}, "\nOperator 0x123456...90AB is listed among gateway nodes"},
      {"0x1234567890ABC", {}, "\nOperator 0x123456...0ABC is not listed among gateway nodes"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       {"\u00c9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
       "\nOperator \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9...\u00e9\u00e9\u00e9\u00e9 is not listed among "
       "gateway nodes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wallet);
    // The node list is passed as views, so nothing is copied for the comparison.
    EXPECT_EQ(operator_line(c.wallet, c.nodes), c.line);
  }
}

}  // namespace
}  // namespace velmora::tray
