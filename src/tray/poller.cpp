/*
 * Runs the tray's gateway polling loop: each cycle reads network status and economics together,
 * hands the combined snapshot and the stored `memory_` to `diff_alerts`, and dispatches whatever
 * candidates come back. When there are candidates, a network status alert also gets a line saying
 * whether the session wallet is among the gateway's nodes. `stop_` and `timer_` are shared with
 * `stop()` under `timer_mutex_`, and each cycle schedules the next one only after its dispatch.
 */
#include "tray/poller.hpp"

#include <cstdlib>
#include <future>
#include <system_error>

#include <fmt/format.h>

#include "gateway/network.hpp"
#include "gateway/nodes.hpp"
#include "util/text.hpp"
#include "wallet/keyring.hpp"

namespace velmora::tray {
namespace {

// A wallet of at most 12 code points is shown whole; a 20-code-point wallet shows its first 8,
// "..." and its last 4.
constexpr std::size_t kWholeWalletLimit = 12;
constexpr std::size_t kWalletHead = 8;
constexpr std::size_t kWalletTail = 4;

// Only A–Z are folded, so other bytes, including every byte of a multibyte character, must match
// exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Lengths are counted in code points rather than bytes, so a multibyte character is never split.
// For 20 code points, the tail starts at the byte size of the first 16 code points.
std::string shown_wallet(std::string_view wallet) {
  std::size_t length = util::count_code_points(wallet);
  if (length <= kWholeWalletLimit) return std::string(wallet);
  std::string_view head = util::first_code_points(wallet, kWalletHead);
  std::string_view tail = wallet.substr(util::first_code_points(wallet, length - kWalletTail).size());
  return fmt::format("{}...{}", head, tail);
}

}  // namespace

crypto::U256 read_treasury_threshold(const char* value, const LineSink& diagnostics) {
  if (value == nullptr) return 0;
  std::string_view text(value);
  // Text that is not UTF-8 returns 0 before any diagnostic, so the quoted text in the diagnostic
  // is always valid UTF-8.
  if (!util::is_valid_utf8(text)) return 0;
  if (auto threshold = parse_u256(util::trim(text))) return *threshold;
  diagnostics(fmt::format("tray poller: ignoring unparsable {}={}", kTreasuryThresholdVariable, debug_quote(text)));
  return 0;
}

std::string operator_line(std::string_view session_wallet, const std::vector<std::string_view>& node_wallets) {
  bool listed = false;
  // The scan does not stop at a match; the result is the same either way.
  for (std::string_view wallet : node_wallets) {
    if (equal_ignoring_ascii_case(wallet, session_wallet)) listed = true;
  }
  return fmt::format("\nOperator {} is {} among gateway nodes", shown_wallet(session_wallet),
                     listed ? "listed" : "not listed");
}

TrayPoller::TrayPoller(gateway::GatewayClient client, crypto::U256 threshold, PollerSettings settings)
    : client_(std::move(client)), settings_(std::move(settings)) {
  memory_.threshold = threshold;
}

// `shared_from_this` needs the poller to be owned by a `shared_ptr`. The captured pointer keeps it
// alive through the cycle, and the timer's capture keeps it alive between cycles.
void TrayPoller::start() {
  runtime::spawn([self = shared_from_this()] { self->run_cycle(); });
}

// A pending timer is cancelled, and a cycle in flight sees `stopped_` at one of its two checks.
void TrayPoller::stop() {
  std::lock_guard lock(timer_mutex_);
  stopped_ = true;
  if (timer_) timer_->cancel();
}

void TrayPoller::run_cycle() {
  // Status and economics are asked at the same time; the cycle goes on once both have answered.
  // The economics read gets a thread of its own rather than a pool task: a cycle that waited on
  // a second pool task would depend on the pool being able to grow.
  using EconomicsResult = std::expected<gateway::Economics, GatewayError>;
  // A default-constructed future is not valid, and that is how the fallback read is chosen below.
  std::future<EconomicsResult> economics_answer;
  try {
    // The client is captured as a copy, so the thread never touches `client_`.
    economics_answer = std::async(std::launch::async, [client = client_] {
      return gateway::get_network_economics(client);
    });
  } catch (const std::system_error&) {
    // No thread could be started: read it after the status instead.
  }
  auto status = gateway::get_network_status(client_);
  EconomicsResult economics =
      economics_answer.valid() ? economics_answer.get() : gateway::get_network_economics(client_);

  std::vector<AlertCandidate> candidates;
  if (!status) {
    settings_.diagnostics(fmt::format("tray poller: gateway status unavailable: {}", status.error().message()));
    diff_alerts(candidates, memory_, std::nullopt, settings_.diagnostics);
  } else {
    // A failed economics request only means no treasury comparison this time.
    PollSnapshot snapshot{status->status, status->nodes, status->rpc_ok, status->open_incidents, std::nullopt};
    // When economics failed, `treasury` stays empty.
    if (economics) snapshot.treasury = economics->treasury_balance_wei;
    diff_alerts(candidates, memory_, snapshot, settings_.diagnostics);
    // The nodes request is made only when there is something to dispatch.
    if (!candidates.empty()) add_operator_line(candidates);
  }

  {
    std::lock_guard lock(timer_mutex_);
    // The first check keeps a stopped poller from dispatching. The second one covers a stop that
    // arrives during dispatch. `timer_` is assigned under the lock, so a later `stop()` finds it
    // and cancels it.
    if (stopped_) return;
  }
  settings_.dispatch(std::move(candidates));
  std::lock_guard lock(timer_mutex_);
  if (stopped_) return;
  timer_ = runtime::after(settings_.pause, [self = shared_from_this()] { self->run_cycle(); });
}

void TrayPoller::add_operator_line(std::vector<AlertCandidate>& candidates) {
  // No stored session (or an unreadable store) simply means no operator line.
  if (!settings_.credentials) return;
  auto session = wallet::load_session_record(*settings_.credentials);
  // This covers both a failed read and a store that holds no session.
  if (!session || !*session) return;
  auto nodes = gateway::get_nodes(client_);
  if (!nodes) {
    settings_.diagnostics(fmt::format("tray poller: gateway nodes unavailable: {}", nodes.error().message()));
    return;
  }
  std::vector<std::string_view> wallets;
  // The views point into `nodes->data`, which outlives their use in `operator_line`.
  wallets.reserve(nodes->data.size());
  for (const gateway::VelmoraNode& node : nodes->data) wallets.push_back(node.wallet);
  std::string line = operator_line((*session)->wallet, wallets);
  for (AlertCandidate& candidate : candidates) {
    // Only network status candidates get the line; other rules are left unchanged.
    if (candidate.rule == kRuleNetworkStatus) candidate.body += line;
  }
}

std::shared_ptr<TrayPoller> run_tray_poller(PollerSettings settings) {
  auto client = gateway::GatewayClient::create(settings.gateway_url, settings.clock);
  if (!client) {
    settings.diagnostics(fmt::format("tray poller: gateway client unavailable: {}", client.error().message()));
    return nullptr;
  }
  // The variable is read once, when the poller is built, so later changes to it have no effect.
  crypto::U256 threshold = read_treasury_threshold(std::getenv(kTreasuryThresholdVariable), settings.diagnostics);
  auto poller = std::make_shared<TrayPoller>(std::move(*client), threshold, std::move(settings));
  poller->start();
  return poller;
}

}  // namespace velmora::tray
