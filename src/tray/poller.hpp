#pragma once
// The gateway poller: a background task that reads the network's status and
// economics from the default gateway, compares them with the previous poll
// (`diff_alerts`) and dispatches what changed. For network status changes it
// adds whether the user's own operator wallet is among the gateway's nodes.
//
// It has a gateway client and cache of its own and never follows a gateway
// chosen in the interface. Each cycle runs on a pool thread; the pause
// between cycles is a timer, started after the cycle's dispatch.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/client.hpp"
#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "tray/alerts.hpp"
#include "util/build_settings.hpp"
#include "util/runtime.hpp"

namespace velmora::tray {

inline constexpr const char* kTreasuryThresholdVariable = "VELMORA_TRAY_TREASURY_DELTA_WEI";

/// What the poller is given besides its alert sink.
struct PollerSettings {
  /// The gateway to watch; blank: the compiled-in default.
  std::string gateway_url;
  /// Times the client's cache.
  std::shared_ptr<const platform::Clock> clock;
  /// Where the stored gateway session (the operator's wallet) is read.
  std::shared_ptr<platform::CredentialStore> credentials;
  AlertSink dispatch;
  LineSink diagnostics = stderr_lines();
  /// From the end of one cycle's dispatch to the start of the next.
  std::chrono::milliseconds pause = build_settings::tray_poll_pause();
};

/// The threshold variable's value as read (null: unset): not UTF-8 reads 0
/// silently; otherwise trimmed and parsed, and an unparsable value is
/// reported with its untrimmed text and reads 0.
crypto::U256 read_treasury_threshold(const char* value, const LineSink& diagnostics);

/// "\nOperator {wallet} is listed|not listed among gateway nodes": the wallet
/// whole up to 12 characters, else its first 8, "..." and its last 4; listed
/// when some node's wallet equals it ignoring ASCII case.
std::string operator_line(std::string_view session_wallet, const std::vector<std::string_view>& node_wallets);

class TrayPoller : public std::enable_shared_from_this<TrayPoller> {
 public:
  TrayPoller(gateway::GatewayClient client, crypto::U256 threshold, PollerSettings settings);

  /// Runs the first cycle at once (on the pool) and each later one a pause
  /// after the previous dispatch.
  void start();
  /// No further cycle starts, and a cycle in flight dispatches nothing
  /// (tests end their pollers).
  void stop();

 private:
  void run_cycle();
  void add_operator_line(std::vector<AlertCandidate>& candidates);

  gateway::GatewayClient client_;
  PollerSettings settings_;
  /// Touched only by the cycle in flight; cycles never overlap.
  PollerMemory memory_;
  std::mutex timer_mutex_;
  std::shared_ptr<runtime::TimerHandle> timer_;
  bool stopped_ = false;
};

/// The poller task: builds its own client for `settings.gateway_url` (on
/// failure writes "tray poller: gateway client unavailable: {error}" and
/// returns null: the program runs on without network alerts), reads the
/// threshold variable, and starts the cycles. The returned handle may be
/// dropped; the cycles go on.
std::shared_ptr<TrayPoller> run_tray_poller(PollerSettings settings);

}  // namespace velmora::tray
