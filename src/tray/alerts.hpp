#pragma once
// The tray's alerts: what its two watchers (the gateway poller and the node
// health task) find worth telling the user, the per-rule cool-down that keeps
// a flapping condition from flooding the desktop, the short in-memory history
// that `tray_recent_alerts` reads back, and the network alert rules that turn
// two successive gateway polls into alerts.
//
// Threads: both watchers dispatch from pool threads, possibly at the same
// time; the history is read on the main thread. Each lock guards one map or
// queue operation only: never both at once, never while a notification is
// shown.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/amount.hpp"
#include "platform/clock.hpp"
#include "platform/notifier.hpp"
#include "util/json.hpp"
#include "util/poison.hpp"

namespace velmora::tray {

/// The rules, each the key of its own cool-down.
inline constexpr std::string_view kRuleGatewayUnreachable = "gateway-unreachable";
inline constexpr std::string_view kRuleNetworkStatus = "network-status";
inline constexpr std::string_view kRuleRpcOkFlip = "rpc-ok-flip";
inline constexpr std::string_view kRuleOpenIncidentsIncreased = "open-incidents-increased";
inline constexpr std::string_view kRuleTreasuryDelta = "treasury-delta";
inline constexpr std::string_view kRuleNodeCrashed = "node-crashed";
inline constexpr std::string_view kRuleNodeRecovered = "node-recovered";

/// One finding before dispatch. `rule` is one of the texts above.
struct AlertCandidate {
  std::string title;
  std::string body;
  std::string_view rule;

  bool operator==(const AlertCandidate&) const = default;
};

/// One alert that was let through, as the history keeps it (raw texts, not
/// markup).
struct AlertRecord {
  /// Unix milliseconds at dispatch.
  std::uint64_t ts = 0;
  std::string title;
  std::string body;
  std::string rule;

  /// {ts, title, body, rule}.
  util::Json to_json() const;
  bool operator==(const AlertRecord&) const = default;
};

/// Where the tray's tasks write their diagnostics: one line, without its line end.
using LineSink = std::function<void(std::string_view line)>;
/// Writes each line and a line feed to standard error in one write.
LineSink stderr_lines();

/// Where a watcher hands its findings: `dispatch_alerts` in the program.
using AlertSink = std::function<void(std::vector<AlertCandidate>)>;

/// The newest alerts, oldest first, at most `kLimit`.
class AlertHistory {
 public:
  static constexpr std::size_t kLimit = 100;

  /// Appends, first dropping the oldest when full. False (nothing stored)
  /// when an earlier holder of the lock failed.
  bool append(AlertRecord record);
  /// A copy, oldest first; empty when the lock is poisoned.
  std::vector<AlertRecord> records();
  /// Marks the lock failed, as an exception under it would (tests).
  void poison_for_test() { mutex_.poison(); }

 private:
  util::PoisonableMutex mutex_;
  std::deque<AlertRecord> records_;
};

/// {"alerts": [records oldest first]}; an empty list without a history.
util::Json recent_alerts_reply(AlertHistory* history);

/// The shared alert state: the history, the cool-down per rule, and the
/// notifier and clock that dispatch uses. One per run.
class TrayAlerts {
 public:
  static constexpr std::uint64_t kCooldownMs = 600'000;

  TrayAlerts(std::shared_ptr<AlertHistory> history, std::shared_ptr<platform::Notifier> notifier,
             std::shared_ptr<const platform::Clock> clock, LineSink diagnostics = stderr_lines());

  const std::shared_ptr<AlertHistory>& history() const { return history_; }

  /// Marks the cool-down lock failed (tests).
  void poison_cooldown_for_test() { cooldown_mutex_.poison(); }

 private:
  friend void dispatch_alerts(TrayAlerts& alerts, std::vector<AlertCandidate> candidates);

  /// The clock as Unix milliseconds; 0 before 1970.
  std::uint64_t now_ms() const;
  /// Checks the rule's cool-down and, when it passes, restarts it at `now`,
  /// in one hold of the lock. A poisoned lock lets everything through.
  bool pass_cooldown(std::string_view rule, std::uint64_t now);
  void notify(const AlertCandidate& candidate);

  std::shared_ptr<AlertHistory> history_;
  std::shared_ptr<platform::Notifier> notifier_;
  std::shared_ptr<const platform::Clock> clock_;
  LineSink diagnostics_;
  util::PoisonableMutex cooldown_mutex_;
  std::map<std::string, std::uint64_t, std::less<>> last_passed_;
};

/// Handles the candidates in order: cool-down, history, notification. A
/// failed or throwing notification is reported and keeps its record.
void dispatch_alerts(TrayAlerts& alerts, std::vector<AlertCandidate> candidates);

/// A sink that dispatches into `alerts`.
AlertSink dispatch_to(std::shared_ptr<TrayAlerts> alerts);

// --- Network alert rules ------------------------------------------------------------

/// What the poller remembers between cycles.
struct PollerMemory {
  /// The count of the last successful poll whose status was "ok".
  std::optional<std::uint64_t> open_incidents;
  /// The status and RPC flag of the last successful poll.
  std::optional<std::string> status;
  std::optional<bool> rpc_ok;
  /// The treasury baseline in wei, as the gateway wrote it.
  std::optional<std::string> treasury;
  /// A treasury movement alerts only when strictly larger than this (wei).
  crypto::U256 threshold = 0;
  /// A gateway-unreachable alert was raised and no poll has succeeded since.
  bool unreachable = false;
};

/// One poll whose status request succeeded.
struct PollSnapshot {
  std::string status;
  std::uint64_t nodes = 0;
  bool rpc_ok = false;
  std::uint64_t open_incidents = 0;
  /// The treasury balance in wei; none when the economics request failed.
  std::optional<std::string> treasury;
};

/// Appends the alerts that `snapshot` (none: the status request failed)
/// raises against `memory`, in rule order, and updates the memory. An
/// unparsable treasury value is reported on `diagnostics`.
void diff_alerts(std::vector<AlertCandidate>& out, PollerMemory& memory, const std::optional<PollSnapshot>& snapshot,
                 const LineSink& diagnostics);

/// A 256-bit amount: an optional "0x", "0o" or "0b" prefix (either case)
/// selects the base (else 10), digits and letters below the base, '_'
/// skipped anywhere; no digit at all reads 0. Nullopt for any other
/// character or a value of 2^256 or more.
std::optional<crypto::U256> parse_u256(std::string_view text);

/// Wei as VELM: the whole part, and the 18-digit fraction without its
/// trailing zeros when it is not 0 ("1.5", "1", "0.000000000000000001").
std::string format_velm(const crypto::U256& wei);

}  // namespace velmora::tray
