// Alert dispatch on an injected clock with a recording notifier: the per-rule
// cool-down, the bounded history and what `tray_recent_alerts` replies, and
// notifications that fail or throw.

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "commands/dispatcher.hpp"
#include "doubles.hpp"
#include "recorder.hpp"
#include "tray/alerts.hpp"
#include "tray_support.hpp"

namespace velmora::tray {
namespace {

using namespace std::chrono_literals;
using testing::LineRecord;
using testing::ManualClock;
using testing::RecordingNotifier;

// Wires one TrayAlerts to a manual clock, a recording notifier, a line record for log output and a
// shared history; each case builds a fresh world so no cool-down or record carries over between
// cases.
struct AlertWorld {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  std::shared_ptr<LineRecord> lines = LineRecord::make();
  std::shared_ptr<AlertHistory> history = std::make_shared<AlertHistory>();
  TrayAlerts alerts{history, notifier, clock, LineRecord::sink(lines)};

  void dispatch(std::vector<AlertCandidate> candidates) { dispatch_alerts(alerts, std::move(candidates)); }
  // Titles of the kept records in stored order, which shows exactly which candidates got past the
  // cool-down.
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const AlertRecord& record : history->records()) out.push_back(record.title);
    return out;
  }
};

AlertCandidate candidate(const std::string& title, std::string_view rule = kRuleNetworkStatus) {
  return AlertCandidate{title, "body of " + title, rule};
}

// The clock's time in milliseconds since the epoch; a default-built ManualClock gives the start
// time that each world's clock advances from.
std::uint64_t unix_ms(const ManualClock& clock) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count());
}

// Judging by the cases, the cool-down is 600,000 ms per rule. Each step's advance adds to the
// clock before its dispatch. In the set-back case the alert passes at T; T minus one hour is
// quiet; T plus 599,999 ms is still quiet; it passes at T plus 600,000 ms.
TEST(AlertDispatch, CooldownCountsFromTheLastAlertLetThroughOfTheSameRule) {
  struct Step {
    std::chrono::milliseconds advance;
    std::string_view rule;
    bool passes;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"599,999 ms later is discarded, 600,000 ms later passes",
       {{0ms, kRuleNetworkStatus, true}, {599'999ms, kRuleNetworkStatus, false}, {1ms, kRuleNetworkStatus, true}}},
      {"a discarded alert does not extend the cool-down",
       {{0ms, kRuleNetworkStatus, true},
        {300'000ms, kRuleNetworkStatus, false},
        {300'000ms, kRuleNetworkStatus, true}}},
      {"a clock set back an hour keeps the rule quiet until the stored time plus the cool-down",
       {{0ms, kRuleNodeCrashed, true},
        {-3'600'000ms, kRuleNodeCrashed, false},
        {3'600'000ms + 599'999ms, kRuleNodeCrashed, false},
        {1ms, kRuleNodeCrashed, true}}},
      {"each rule has its own cool-down",
       {{0ms, kRuleNetworkStatus, true}, {0ms, kRuleRpcOkFlip, true}, {1ms, kRuleNetworkStatus, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AlertWorld world;
    std::vector<std::string> expected;
    // Each step gets its own title "alert i", so the kept titles show which steps passed.
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      world.clock->advance(c.steps[i].advance);
      std::string title = "alert " + std::to_string(i);
      world.dispatch({candidate(title, c.steps[i].rule)});
      if (c.steps[i].passes) expected.push_back(title);
    }
    EXPECT_EQ(world.titles(), expected);
    // One notification per kept record: a discarded alert is neither recorded nor shown.
    EXPECT_EQ(world.notifier->asked().size(), expected.size());
  }
}

// An empty list records nothing. In one list all candidates share one clock time, so the second
// network-status alert falls inside the first one's cool-down, while the node-crashed alert has a
// rule of its own.
TEST(AlertDispatch, OfTwoAlertsOfOneRuleInOneListOnlyTheFirstPasses) {
  AlertWorld world;
  world.dispatch({});
  EXPECT_TRUE(world.history->records().empty());

  world.dispatch({candidate("first"), candidate("crash", kRuleNodeCrashed), candidate("second")});
  EXPECT_EQ(world.titles(), (std::vector<std::string>{"first", "crash"}));
  EXPECT_EQ(world.notifier->asked(), (std::vector<RecordingNotifier::Shown>{{"first", "body of first"},
                                                                           {"crash", "body of crash"}}));
}

// The barrier releases both threads together so their dispatches overlap, and 200 rounds give the
// race many chances. Exactly one record and one notification means the cool-down check and its
// update happen as one step.
TEST(AlertDispatch, OfTwoThreadsDispatchingOneRuleAtOnceExactlyOnePasses) {
  for (int round = 0; round < 200; ++round) {
    AlertWorld world;
    std::barrier start(2);
    auto racer = [&](const std::string& title) {
      start.arrive_and_wait();
      world.dispatch({candidate(title)});
    };
    std::thread a(racer, "a");
    std::thread b(racer, "b");
    a.join();
    b.join();
    ASSERT_EQ(world.history->records().size(), 1u) << "round " << round;
    ASSERT_EQ(world.notifier->asked().size(), 1u) << "round " << round;
  }
}

// The second dispatch has the clock 5 s before the epoch, and its timestamp comes out as 0 instead
// of a negative value. The rule string in the record is the text of kRuleNetworkStatus.
TEST(AlertDispatch, RecordsCarryTheDispatchTimeInUnixMillisecondsAndZeroBefore1970) {
  AlertWorld world;
  world.clock->advance(1234ms);
  world.dispatch({candidate("now")});
  world.clock->set(std::chrono::system_clock::time_point(-5s));
  world.dispatch({candidate("before 1970", kRuleTreasuryDelta)});

  auto records = world.history->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], (AlertRecord{unix_ms(ManualClock()) + 1234, "now", "body of now", "network-status"}));
  EXPECT_EQ(records[1].ts, 0u);
}

// Fail has the notifier report the refusal text, which is logged with the rule; Throw has it
// throw, which is logged as "panicked" with no message. In both cases both records are kept, the
// second alert is still shown, and the lines follow dispatch order.
TEST(AlertDispatch, AFailingOrThrowingNotificationKeepsItsRecordAndTheNextAlertStillGoesOut) {
  const std::string refusal = "The name org.freedesktop.Notifications was not provided by any .service files";
  struct Case {
    RecordingNotifier::Outcome outcome;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {RecordingNotifier::Outcome::Fail,
       {"tray: notification delivery failed for rule node-crashed: " + refusal,
        "tray: notification delivery failed for rule network-status: " + refusal}},
      {RecordingNotifier::Outcome::Throw,
       {"tray: notification delivery panicked for rule node-crashed",
        "tray: notification delivery panicked for rule network-status"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines[0]);
    AlertWorld world;
    world.notifier->answer(c.outcome, refusal);
    world.dispatch({candidate("crash", kRuleNodeCrashed), candidate("status")});
    EXPECT_EQ(world.titles(), (std::vector<std::string>{"crash", "status"}));
    EXPECT_EQ(world.notifier->asked().size(), 2u);
    EXPECT_EQ(world.lines->lines(), c.lines);
  }
}

// With the cool-down lock poisoned, both alerts of one rule pass, so no cool-down is applied. With
// the history poisoned, the notification is still shown, but nothing is kept and the reply lists
// no alerts.
TEST(AlertDispatch, AFailedLockHolderNeverStopsTheNotification) {
  AlertWorld cooldown;
  cooldown.alerts.poison_cooldown_for_test();
  cooldown.dispatch({candidate("one"), candidate("two")});
  EXPECT_EQ(cooldown.titles(), (std::vector<std::string>{"one", "two"}));

  AlertWorld history;
  history.history->poison_for_test();
  history.dispatch({candidate("shown but not kept")});
  EXPECT_EQ(history.notifier->asked().size(), 1u);
  EXPECT_EQ(recent_alerts_reply(history.history.get()), util::Json::parse(R"({"alerts":[]})"));
}

// Runs the registered tray_recent_alerts command with empty arguments the way the dispatcher
// would, then waits for its answer. EXPECT is used in place of ASSERT because gtest's ASSERT
// macros only work in functions that return void.
commands::json recent_alerts(app::AppServices& services) {
  auto recorder = std::make_shared<testing::Recorder>();
  const commands::CommandSpec* spec = commands::find_command("tray_recent_alerts", commands::command_table());
  EXPECT_NE(spec, nullptr);
  EXPECT_EQ(spec->mode, commands::Mode::Sync);
  commands::run_command(*spec, commands::Call{commands::json::object(), "main", recorder, nullptr, &services});
  EXPECT_TRUE(recorder->wait() && recorder->ok());
  return recorder->value();
}

// Before any history is attached the reply is an empty list. The 101 alerts are spaced 600,000 ms
// apart, so each one passes. Only the newest 100 are kept, so alert 1 is gone and the first entry
// is alert 2, stamped at start + 600,000. The body's <, & and newline come back with JSON escaping
// only.
TEST(TrayRecentAlerts, RepliesTheNewestHundredOldestFirstInRecordOrder) {
  testing::TestServices world;
  EXPECT_EQ(util::json_text(recent_alerts(*world.services)), R"({"alerts":[]})") << "no tray built";

  AlertWorld alerts;
  world.services->states.alert_history = alerts.history;
  EXPECT_EQ(util::json_text(recent_alerts(*world.services)), R"({"alerts":[]})") << "before any alert";

  for (int i = 1; i <= 101; ++i) {
    alerts.dispatch({AlertCandidate{"alert " + std::to_string(i), "line <1>\nline & 2", kRuleNetworkStatus}});
    alerts.clock->advance(600'000ms);
  }
  commands::json reply = recent_alerts(*world.services);
  ASSERT_EQ(reply["alerts"].size(), 100u);
  EXPECT_EQ(util::json_text(reply["alerts"][0]),
            R"({"ts":)" + std::to_string(unix_ms(ManualClock()) + 600'000) +
                R"(,"title":"alert 2","body":"line <1>\nline & 2","rule":"network-status"})");
  EXPECT_EQ(reply["alerts"][99]["title"], "alert 101");
}

// From the cases: an optional 0x, 0o or 0b prefix in either case; underscores are ignored anywhere
// after the prefix; an empty digit run reads as zero. Values up to 2^256-1 are accepted. Signs,
// spaces, exponents, fractions, unprefixed hex, an underscore before the prefix and non-ASCII
// bytes are refused.
TEST(AmountParsing, ReadsTheBasesUnderscoresAndRefusesEverythingElse) {
  const crypto::U256 max = ~crypto::U256(0);
  struct Case {
    std::string text;
    std::optional<crypto::U256> value;
  };
  const Case cases[] = {
      {"0", crypto::U256(0)},
      {"", crypto::U256(0)},
      {"_", crypto::U256(0)},
      {"0x", crypto::U256(0)},
      {"1_000", crypto::U256(1000)},
      {"_1__0_", crypto::U256(10)},
      {"007", crypto::U256(7)},
      {"0x10", crypto::U256(16)},
      {"0XfF", crypto::U256(255)},
      {"0x_f", crypto::U256(15)},
      {"0o17", crypto::U256(15)},
      {"0O7", crypto::U256(7)},
      {"0b101", crypto::U256(5)},
      {"0B1_1", crypto::U256(3)},
      {"115792089237316195423570985008687907853269984665640564039457584007913129639935", max},
      {"0x" + std::string(64, 'f'), max},
      {"115792089237316195423570985008687907853269984665640564039457584007913129639936", std::nullopt},
      {"0x1" + std::string(64, '0'), std::nullopt},
      {"1e18", std::nullopt},
      {" 1", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1.5", std::nullopt},
      {"ff", std::nullopt},
      {"0b2", std::nullopt},
      {"0o8", std::nullopt},
      {"0xg", std::nullopt},
      {"_0x10", std::nullopt},
      {"\xd9\xa1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A refused text gives std::nullopt, not zero.
    EXPECT_EQ(parse_u256(c.text), c.value);
  }
}

// Wei are split at 10^18. The fraction keeps up to 18 digits with trailing zeros dropped, and the
// point is left out when the fraction is zero. For example, 5100000000000000000 gives 5 and 0.1,
// written as 5.1.
TEST(AmountFormatting, WritesVelmWithUpToEighteenFractionDigits) {
  struct Case {
    const char* wei;
    const char* velm;
  };
  const Case cases[] = {
      {"1500000000000000000", "1.5"},
      {"1000000000000000000", "1"},
      {"1", "0.000000000000000001"},
      {"0", "0"},
      {"5100000000000000000", "5.1"},
      {"123456789012345678901", "123.456789012345678901"},
      {"115792089237316195423570985008687907853269984665640564039457584007913129639935",
       "115792089237316195423570985008687907853269984665640564039457.584007913129639935"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wei);
    EXPECT_EQ(format_velm(crypto::U256(c.wei)), c.velm);
  }
}

}  // namespace
}  // namespace velmora::tray
