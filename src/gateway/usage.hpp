#pragma once
// A requester's usage summary and the faucet's answer to a claim.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/client.hpp"
#include "gateway/error.hpp"
#include "gateway/record.hpp"

namespace velmora::gateway {

struct UsageSummary {
  std::string wallet;
  std::uint64_t jobs{};
  std::uint64_t tokens{};
  std::string spent_wei;

  static constexpr std::string_view kRecordName = "UsageSummary";
  template <class V>
  void members(V& v) {
    v("wallet", wallet);
    v("jobs", jobs);
    v("tokens", tokens);
    v("spentWei", spent_wei);
  }
  std::optional<GatewayError> check() const {
    return Checks().non_empty(wallet, "wallet").wei_decimal(spent_wei, "spent_wei").result();
  }
  bool operator==(const UsageSummary&) const = default;
};

/// The faucet's answer. Its four texts are the faucet's business: nothing
/// checks or interprets them. What a false `ok` means is the caller's call.
struct FaucetResult {
  bool ok{};
  std::optional<std::string> velm_tx;
  std::optional<std::string> eth_tx;
  std::optional<std::string> velm;
  std::optional<std::string> eth;

  static constexpr std::string_view kRecordName = "FaucetResult";
  template <class V>
  void members(V& v) {
    v("ok", ok);
    v("velm_tx", velm_tx);
    v("eth_tx", eth_tx);
    v("velm", velm);
    v("eth", eth);
  }
  bool operator==(const FaucetResult&) const = default;
};

/// GET /v1/usage under `auth`, through the cache under "usage:{auth cache
/// key}" for the usage lifetime, so answers for different credentials never
/// mix. The cached value is read and checked anew on every call.
std::expected<UsageSummary, GatewayError> get_usage(const GatewayClient& client, const GatewayAuth& auth);

/// POST /v1/faucet with {"address"} as given (untrimmed, possibly empty),
/// without credentials and never retried: a claim is spent once. An answer
/// that gives a member twice is refused. The failed call's kind and message
/// come back as mapped, for the caller to reword.
std::expected<FaucetResult, GatewayError> request_faucet(const GatewayClient& client, std::string_view address);

}  // namespace velmora::gateway
