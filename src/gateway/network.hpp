#pragma once
// The gateway's three public views of the network, read without credentials
// through the client's cache: the status (a health summary), the statistics
// (counts, models on offer, treasury, job totals) and the economics (token
// supply figures). The cache holds the raw answer, so every read decodes and
// checks again: an answer that fails stays failing until it expires.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/client.hpp"
#include "gateway/error.hpp"
#include "gateway/record.hpp"

namespace velmora::gateway {

struct NetworkStatus {
  /// Kept as received (untrimmed); only its blankness is refused.
  std::string status;
  std::uint64_t nodes{};
  bool rpc_ok{};
  std::uint64_t jobs_24h{};
  /// None before the first settlement; may be negative (the gateway's clock).
  std::optional<std::int64_t> last_settlement_age_seconds;
  std::int64_t uptime_seconds{};
  std::uint64_t open_incidents{};

  static constexpr std::string_view kRecordName = "NetworkStatus";
  template <class V>
  void members(V& v) {
    v("status", status);
    v("nodes", nodes);
    v("rpcOk", rpc_ok);
    v("jobs24h", jobs_24h);
    v("lastSettlementAgeSeconds", last_settlement_age_seconds);
    v("uptimeSeconds", uptime_seconds);
    v("openIncidents", open_incidents);
  }
  std::optional<GatewayError> check() const { return Checks().non_empty(status, "status").result(); }
  bool operator==(const NetworkStatus&) const = default;
};

struct TreasuryInfo {
  std::string address;
  /// VELM (not wei) in decimal text, so it may hold one point.
  std::string balance_velm;

  static constexpr std::string_view kRecordName = "TreasuryInfo";
  template <class V>
  void members(V& v) {
    v("address", address);
    v("balanceVelm", balance_velm);
  }
  std::optional<GatewayError> check() const {
    return Checks().non_empty(address, "address").decimal_number(balance_velm, "balance_velm").result();
  }
  bool operator==(const TreasuryInfo&) const = default;
};

struct JobsMetrics {
  std::uint64_t created{};
  std::uint64_t settled{};
  std::uint64_t failed{};
  std::uint64_t tokens_served{};

  static constexpr std::string_view kRecordName = "JobsMetrics";
  template <class V>
  void members(V& v) {
    v("created", created);
    v("settled", settled);
    v("failed", failed);
    v("tokensServed", tokens_served);
  }
  bool operator==(const JobsMetrics&) const = default;
};

struct NetworkStats {
  std::uint64_t nodes{};
  /// Model names on offer; may be empty.
  std::vector<std::string> models;
  TreasuryInfo treasury;
  JobsMetrics jobs;

  static constexpr std::string_view kRecordName = "NetworkStats";
  template <class V>
  void members(V& v) {
    v("nodes", nodes);
    v("models", models);
    v("treasury", treasury);
    v("jobs", jobs);
  }
  std::optional<GatewayError> check() const { return Checks().record(treasury).result(); }
  bool operator==(const NetworkStats&) const = default;
};

/// Token supply figures, each in wei as decimal text (they exceed 64 bits).
struct Economics {
  std::string total_supply_wei;
  std::string burned_wei;
  std::string treasury_balance_wei;
  std::string staker_pool_wei;

  static constexpr std::string_view kRecordName = "Economics";
  template <class V>
  void members(V& v) {
    v("totalSupplyWei", total_supply_wei);
    v("burnedWei", burned_wei);
    v("treasuryBalanceWei", treasury_balance_wei);
    v("stakerPoolWei", staker_pool_wei);
  }
  std::optional<GatewayError> check() const {
    return Checks()
        .wei_decimal(total_supply_wei, "total_supply_wei")
        .wei_decimal(burned_wei, "burned_wei")
        .wei_decimal(treasury_balance_wei, "treasury_balance_wei")
        .wei_decimal(staker_pool_wei, "staker_pool_wei")
        .result();
  }
  bool operator==(const Economics&) const = default;
};

/// GET /v1/status, cached under "status" for `lifetimes().status`.
std::expected<NetworkStatus, GatewayError> get_network_status(const GatewayClient& client);

/// GET /v1/stats, cached under "stats" for `lifetimes().stats`.
std::expected<NetworkStats, GatewayError> get_stats(const GatewayClient& client);

/// GET /v1/network/economics, cached under "economics" for `lifetimes().economics`.
std::expected<Economics, GatewayError> get_network_economics(const GatewayClient& client);

}  // namespace velmora::gateway
