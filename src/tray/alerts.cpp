/*
 * Turns watcher findings into desktop alerts and turns gateway polls into those findings.
 * `dispatch_alerts` takes each candidate in order: it stamps it with the clock, checks the rule's
 * cool-down, appends it to the bounded history and then asks the notifier to show it, reporting
 * any failure on the diagnostics sink. The history lock and the cool-down lock are each held for
 * one operation only; a poisoned history stores and returns nothing, while a poisoned cool-down
 * lets every alert through. `diff_alerts` compares a poll with `PollerMemory` and updates it,
 * using `parse_u256` and `format_velm` for treasury amounts in wei.
 */
#include "tray/alerts.hpp"

#include <chrono>
#include <cstdio>
#include <exception>

#include <fmt/format.h>


namespace velmora::tray {

util::Json AlertRecord::to_json() const {
  util::Json json = util::Json::object();
  json["ts"] = ts;
  json["title"] = title;
  json["body"] = body;
  json["rule"] = rule;
  return json;
}

LineSink stderr_lines() {
  return [](std::string_view line) {
    // One write per line, so lines of tasks running side by side never mix.
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
  };
}

// Evicting before pushing keeps the queue at no more than kLimit (100) records; a poisoned lock
// returns false before anything is touched.
bool AlertHistory::append(AlertRecord record) {
  auto held = mutex_.lock();
  if (!held) return false;
  if (records_.size() >= kLimit) records_.pop_front();
  records_.push_back(std::move(record));
  return true;
}

// The copy is made under the lock, so callers iterate without holding it.
std::vector<AlertRecord> AlertHistory::records() {
  auto held = mutex_.lock();
  if (!held) return {};
  return {records_.begin(), records_.end()};
}

util::Json recent_alerts_reply(AlertHistory* history) {
  util::Json alerts = util::Json::array();
  if (history != nullptr) {
    for (const AlertRecord& record : history->records()) alerts.push_back(record.to_json());
  }
  util::Json reply = util::Json::object();
  reply["alerts"] = std::move(alerts);
  return reply;
}

TrayAlerts::TrayAlerts(std::shared_ptr<AlertHistory> history, std::shared_ptr<platform::Notifier> notifier,
                       std::shared_ptr<const platform::Clock> clock, LineSink diagnostics)
    : history_(std::move(history)),
      notifier_(std::move(notifier)),
      clock_(std::move(clock)),
      diagnostics_(std::move(diagnostics)) {}

// A clock before 1970 gives 0 rather than wrapping; sub-millisecond parts are truncated.
std::uint64_t TrayAlerts::now_ms() const {
  auto since_epoch = clock_->now().time_since_epoch();
  if (since_epoch < std::chrono::system_clock::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

// The first sighting of a rule passes and starts its cool-down. Checking and restarting under one
// hold means two dispatchers racing on one rule cannot both pass.
bool TrayAlerts::pass_cooldown(std::string_view rule, std::uint64_t now) {
  auto held = cooldown_mutex_.lock();
  if (!held) return true;
  auto last = last_passed_.find(rule);
  if (last == last_passed_.end()) {
    last_passed_.emplace(std::string(rule), now);
    return true;
  }
  // A clock set back counts as no time elapsed, so the rule stays quiet until
  // the clock is past the stored time again.
  std::uint64_t elapsed = now > last->second ? now - last->second : 0;
  // Example: passed at 1,000,000 ms; at 1,500,000 elapsed is 500,000 < 600,000, so it stays quiet;
  // at 1,600,000 it passes and restarts from there.
  if (elapsed < kCooldownMs) return false;
  last->second = now;
  return true;
}

// A missing notifier is reported like a failed delivery. Catching everything keeps one bad
// notification from stopping the remaining candidates.
void TrayAlerts::notify(const AlertCandidate& candidate) {
  try {
    auto shown = notifier_ != nullptr ? notifier_->notify(candidate.title, candidate.body)
                                      : std::unexpected(std::string("no notification service"));
    if (!shown) {
      diagnostics_(fmt::format("tray: notification delivery failed for rule {}: {}", candidate.rule, shown.error()));
    }
  } catch (...) {
    diagnostics_(fmt::format("tray: notification delivery panicked for rule {}", candidate.rule));
  }
}

void dispatch_alerts(TrayAlerts& alerts, std::vector<AlertCandidate> candidates) {
  for (AlertCandidate& candidate : candidates) {
    // The clock is read per candidate, so each record and cool-down uses its own dispatch time.
    std::uint64_t now = alerts.now_ms();
    if (!alerts.pass_cooldown(candidate.rule, now)) continue;
    (void)alerts.history_->append(AlertRecord{now, candidate.title, candidate.body, std::string(candidate.rule)});
    alerts.notify(candidate);
  }
}

AlertSink dispatch_to(std::shared_ptr<TrayAlerts> alerts) {
  // The lambda owns a shared_ptr, so the TrayAlerts lives as long as any copy of the sink.
  return [alerts = std::move(alerts)](std::vector<AlertCandidate> candidates) {
    dispatch_alerts(*alerts, std::move(candidates));
  };
}

// --- Network alert rules ------------------------------------------------------------

namespace {

std::string network_status_title(const std::string& status) {
  if (status == "degraded") return "Network degraded";
  if (status == "down") return "Network down";
  if (status == "ok") return "Network recovered";
  return "Network status: " + status;
}

const char* bool_text(bool value) { return value ? "true" : "false"; }

void diff_treasury(std::vector<AlertCandidate>& out, PollerMemory& memory, const std::string& received,
                   const LineSink& diagnostics) {
  auto value = parse_u256(received);
  if (!value) {
    diagnostics(
        fmt::format("tray poller: unparsable treasuryBalanceWei {}; treated as no data", debug_quote(received)));
    return;
  }
  // The first parsable value only sets the baseline and raises nothing.
  if (!memory.treasury) {
    memory.treasury = received;
    return;
  }
  // The baseline was parsable when it was stored.
  crypto::U256 baseline = parse_u256(*memory.treasury).value_or(0);
  bool up = *value > baseline;
  crypto::U256 movement = up ? *value - baseline : baseline - *value;
  // Below the threshold the baseline stays, so small moves add up.
  if (movement <= memory.threshold) return;
  out.push_back(AlertCandidate{
      "Treasury balance moved",
      fmt::format("Treasury moved {} by {} VELM ({} \u2192 {} wei)", up ? "up" : "down", format_velm(movement),
                  *memory.treasury, received),
      kRuleTreasuryDelta});
  memory.treasury = received;
}

}  // namespace

void diff_alerts(std::vector<AlertCandidate>& out, PollerMemory& memory, const std::optional<PollSnapshot>& snapshot,
                 const LineSink& diagnostics) {
  // Before any successful poll, a failure raises nothing. After one, only the first failure alerts
  // until a success clears the flag.
  if (!snapshot) {
    bool never_succeeded = !memory.status && !memory.rpc_ok && !memory.treasury;
    if (never_succeeded || memory.unreachable) return;
    memory.unreachable = true;
    out.push_back(AlertCandidate{
        "Gateway unreachable",
        "Velmora gateway could not be reached; network alerts pause until it responds again.",
        kRuleGatewayUnreachable});
    return;
  }
  const PollSnapshot& now = *snapshot;

  // The first successful poll has no stored status, so it only records one.
  if (memory.status && *memory.status != now.status) {
    out.push_back(AlertCandidate{
        network_status_title(now.status),
        fmt::format("{} \u2192 {} \u2014 {} nodes online", *memory.status, now.status, now.nodes),
        kRuleNetworkStatus});
  }
  memory.status = now.status;

  if (memory.rpc_ok && *memory.rpc_ok != now.rpc_ok) {
    out.push_back(AlertCandidate{"RPC health flipped",
                                 fmt::format("rpcOk {} \u2192 {}", bool_text(*memory.rpc_ok), bool_text(now.rpc_ok)),
                                 kRuleRpcOkFlip});
  }
  memory.rpc_ok = now.rpc_ok;

  // Incident counts are compared between "ok" polls only: a rise during a
  // degraded spell is reported at the next "ok" poll if it is still there.
  if (now.status == "ok") {
    if (memory.open_incidents && now.open_incidents > *memory.open_incidents) {
      out.push_back(AlertCandidate{
          "New open incident",
          fmt::format("Open incidents increased: {} \u2192 {}", *memory.open_incidents, now.open_incidents),
          kRuleOpenIncidentsIncreased});
    }
    memory.open_incidents = now.open_incidents;
  }

  if (now.treasury) diff_treasury(out, memory, *now.treasury, diagnostics);

  // Any successful poll re-arms the unreachable alert.
  memory.unreachable = false;
}

std::optional<crypto::U256> parse_u256(std::string_view text) {
  unsigned base = 10;
  std::size_t at = 0;
  // Only a leading "0" followed by a prefix letter switches base: "0x1_f" reads 31 in base 16,
  // while "017" stays base 10 and reads 17.
  if (text.size() >= 2 && text[0] == '0') {
    switch (text[1]) {
      case 'x': case 'X': base = 16; break;
      case 'o': case 'O': base = 8; break;
      case 'b': case 'B': base = 2; break;
      default: break;
    }
    if (base != 10) at = 2;
  }
  const crypto::U256 max = ~crypto::U256(0);
  crypto::U256 value = 0;
  for (; at < text.size(); ++at) {
    char c = text[at];
    // Underscores are skipped wherever they appear, even right after the prefix.
    if (c == '_') continue;
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'z') {
      digit = static_cast<unsigned>(c - 'a') + 10;
    } else if (c >= 'A' && c <= 'Z') {
      digit = static_cast<unsigned>(c - 'A') + 10;
    } else {
      return std::nullopt;
    }
    // This refuses digits and letters at or above the base, such as '2' in binary or 'a' in
    // decimal.
    if (digit >= base) return std::nullopt;
    // Overflow is tested before multiplying: value*base+digit exceeds max exactly when value >
    // (max-digit)/base.
    if (value > (max - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

// Example: 1500000000000000000 wei gives whole part "1" and fraction 500000000000000000, which
// trims to "5", so the result is "1.5".
std::string format_velm(const crypto::U256& wei) {
  static const crypto::U256 kWeiPerVelm("1000000000000000000");
  constexpr std::size_t kDecimals = 18;
  std::string text = crypto::to_decimal(wei / kWeiPerVelm);
  crypto::U256 fraction = wei % kWeiPerVelm;
  if (fraction == 0) return text;
  std::string digits = crypto::to_decimal(fraction);
  // Left-padding to 18 digits keeps a small fraction in place: 1 wei becomes seventeen zeros then
  // 1.
  digits.insert(0, kDecimals - digits.size(), '0');
  digits.erase(digits.find_last_not_of('0') + 1);
  return text + "." + digits;
}

}  // namespace velmora::tray
