#pragma once
// The gateway's summary of one node operator, for the credential sent: its
// wallet and node, the jobs it served, its model offers and rewards, its
// reputation now and over time, the flags raised against it, the recent
// verdicts on its jobs and a series of millisecond timings. The numbers are
// the gateway's and pass through unchecked.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/auth.hpp"
#include "gateway/client.hpp"
#include "gateway/error.hpp"
#include "gateway/nodes.hpp"
#include "gateway/record.hpp"

namespace velmora::gateway {

/// The operator's current reputation.
struct ReputationSummary {
  double composite{};
  double accuracy{};
  double uptime{};
  double latency{};
  double longevity{};
  double stake{};

  static constexpr std::string_view kRecordName = "ReputationSummary";
  template <class V>
  void members(V& v) {
    v("composite", composite);
    v("accuracy", accuracy);
    v("uptime", uptime);
    v("latency", latency);
    v("longevity", longevity);
    v("stake", stake);
  }
  bool operator==(const ReputationSummary&) const = default;
};

/// One entry of the reputation history, in basis points.
struct ReputationSnapshot {
  std::string wallet;
  std::uint64_t composite_bps{};
  std::uint64_t accuracy_bps{};
  std::uint64_t uptime_bps{};
  std::uint64_t latency_bps{};
  std::uint64_t longevity_bps{};
  std::uint64_t stake_bps{};
  std::optional<std::string> tx_hash;
  bool flagged = false;
  std::int64_t created_at{};

  static constexpr std::string_view kRecordName = "ReputationSnapshot";
  template <class V>
  void members(V& v) {
    v("wallet", wallet);
    v("compositeBps", composite_bps);
    v("accuracyBps", accuracy_bps);
    v("uptimeBps", uptime_bps);
    v("latencyBps", latency_bps);
    v("longevityBps", longevity_bps);
    v("stakeBps", stake_bps);
    v("txHash", tx_hash);
    v("flagged", flagged, defaulted);
    v("createdAt", created_at);
  }
  std::optional<GatewayError> check() const { return Checks().non_empty(wallet, "wallet").result(); }
  bool operator==(const ReputationSnapshot&) const = default;
};

/// One flag raised against the operator; the review members come later, if at all.
struct NodeFlag {
  std::uint64_t id{};
  std::string wallet;
  std::string kind;
  std::string detail;  // may be empty
  std::int64_t created_at{};
  std::optional<std::int64_t> reviewed_at;
  std::optional<std::string> reviewed_by;
  std::optional<std::string> review_note;

  static constexpr std::string_view kRecordName = "NodeFlag";
  // An unreviewed flag may come as an array of its first five members.
  static constexpr bool kArrayMayStopEarly = true;
  template <class V>
  void members(V& v) {
    v("id", id);
    v("wallet", wallet);
    v("kind", kind);
    v("detail", detail);
    v("createdAt", created_at);
    v("reviewedAt", reviewed_at);
    v("reviewedBy", reviewed_by);
    v("reviewNote", review_note);
  }
  /// The kind first, though the wallet comes first among the members.
  std::optional<GatewayError> check() const {
    return Checks().non_empty(kind, "kind").non_empty(wallet, "wallet").result();
  }
  bool operator==(const NodeFlag&) const = default;
};

/// One recent verdict on a job the operator served.
struct LayerAVerdictRow {
  std::string job_id;
  std::string provider;
  std::int64_t similarity_bps{};  // may be negative
  std::string verdict;
  std::uint64_t oracle_runs{};
  std::int64_t created_at{};

  static constexpr std::string_view kRecordName = "LayerAVerdictRow";
  template <class V>
  void members(V& v) {
    v("jobId", job_id);
    v("provider", provider);
    v("similarityBps", similarity_bps);
    v("verdict", verdict);
    v("oracleRuns", oracle_runs);
    v("createdAt", created_at);
  }
  /// Not in member order: the job, the verdict, then the provider.
  std::optional<GatewayError> check() const {
    return Checks().non_empty(job_id, "jobId").non_empty(verdict, "verdict").non_empty(provider, "provider").result();
  }
  bool operator==(const LayerAVerdictRow&) const = default;
};

struct OperatorOverview {
  std::string wallet;
  bool connected = false;
  std::optional<std::uint64_t> jobs_served;
  std::vector<NodeModel> models;
  std::string claimable_rewards_wei;
  std::optional<ReputationSummary> reputation;
  std::vector<ReputationSnapshot> reputation_history;
  std::vector<NodeFlag> flags;
  std::vector<LayerAVerdictRow> recent_verdicts;
  std::vector<double> ttft_ms;

  static constexpr std::string_view kRecordName = "OperatorOverview";
  // The array form may stop after claimableRewardsWei: the rest read as none or empty.
  static constexpr bool kArrayMayStopEarly = true;
  template <class V>
  void members(V& v) {
    v("wallet", wallet);
    v("connected", connected, defaulted);
    v("jobsServed", jobs_served);
    v("models", models, defaulted);
    v("claimableRewardsWei", claimable_rewards_wei);
    v("reputation", reputation);
    v("reputationHistory", reputation_history, defaulted);
    v("flags", flags, defaulted);
    v("recentVerdicts", recent_verdicts, defaulted);
    v("ttftMs", ttft_ms, defaulted);
  }
  /// The rewards before the models, though they follow them among the members.
  std::optional<GatewayError> check() const {
    return Checks()
        .non_empty(wallet, "wallet")
        .wei_decimal(claimable_rewards_wei, "claimableRewardsWei")
        .each(models)
        .each(reputation_history)
        .each(flags)
        .each(recent_verdicts)
        .result();
  }
  bool operator==(const OperatorOverview&) const = default;
};

/// Decodes and checks an answer of GET /v1/operator/overview; never fetches.
std::expected<OperatorOverview, GatewayError> read_operator_overview(const util::Json& value);

/// GET /v1/operator/overview with `auth`, through the cache under
/// "operator-overview:{auth key}" for the client's `operator_overview`
/// lifetime, then `read_operator_overview` of the value.
std::expected<OperatorOverview, GatewayError> get_operator_overview(const GatewayClient& client,
                                                                    const GatewayAuth& auth);

}  // namespace velmora::gateway
