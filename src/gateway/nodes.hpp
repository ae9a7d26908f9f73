#pragma once
// The provider nodes of the network (GET /v1/nodes, no credentials), read
// through the client's cache. One bad node fails the whole list: the whole
// answer is decoded before any check, and checks stop at the first failure.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/client.hpp"
#include "gateway/error.hpp"
#include "gateway/record.hpp"
#include "util/json.hpp"

namespace velmora::gateway {

/// One model a node offers; also part of the operator overview.
struct NodeModel {
  std::string model;
  std::string price_per_token_wei;
  double tokens_per_second{};

  static constexpr std::string_view kRecordName = "NodeModel";
  template <class V>
  void members(V& v) {
    v("model", model);
    v("pricePerTokenWei", price_per_token_wei);
    v("tokensPerSecond", tokens_per_second);
  }
  std::optional<GatewayError> check() const {
    return Checks().non_empty(model, "model").wei_decimal(price_per_token_wei, "price_per_token_wei").result();
  }
  /// The message of the first failing check, for callers that wrap it themselves.
  std::optional<std::string> validate() const {
    auto failure = check();
    if (!failure) return std::nullopt;
    return failure->message();
  }
  bool operator==(const NodeModel&) const = default;
};

/// The components of a node's reputation, passed through as given.
struct Dimensions {
  double accuracy{};
  double uptime{};
  double latency{};
  double longevity{};
  double stake{};

  static constexpr std::string_view kRecordName = "Dimensions";
  template <class V>
  void members(V& v) {
    v("accuracy", accuracy);
    v("uptime", uptime);
    v("latency", latency);
    v("longevity", longevity);
    v("stake", stake);
  }
  bool operator==(const Dimensions&) const = default;
};

struct VelmoraNode {
  /// The operator's wallet address, as received.
  std::string wallet;
  std::string node_id;
  double reputation{};
  Dimensions dimensions;
  std::uint64_t flags{};
  std::string claimable_rewards_wei;
  std::uint64_t jobs_served{};
  std::vector<NodeModel> models;
  std::optional<bool> has_fit_report;

  static constexpr std::string_view kRecordName = "VelmoraNode";
  template <class V>
  void members(V& v) {
    v("wallet", wallet);
    v("nodeId", node_id);
    v("reputation", reputation);
    v("dimensions", dimensions);
    v("flags", flags);
    v("claimableRewardsWei", claimable_rewards_wei);
    v("jobsServed", jobs_served);
    v("models", models);
    v("hasFitReport", has_fit_report);
  }
  std::optional<GatewayError> check() const {
    return Checks()
        .non_empty(wallet, "wallet")
        .non_empty(node_id, "nodeId")
        .wei_decimal(claimable_rewards_wei, "claimableRewardsWei")
        .each(models)
        .result();
  }
  bool operator==(const VelmoraNode&) const = default;
};

/// The answer's envelope; `object` is the gateway's label and is not replied.
using NodeList = DataList<VelmoraNode, "NodeList">;

/// GET /v1/nodes, cached under "nodes" for `lifetimes().nodes`.
std::expected<NodeList, GatewayError> get_nodes(const GatewayClient& client);

/// The reply form: the nodes alone, as an array, without the envelope.
util::Json write_node_list(const NodeList& list);

}  // namespace velmora::gateway
