#pragma once
// The models that can be requested on the network (GET /v1/models, no
// credentials), one entry per model with its node count and its price and
// speed figures across those nodes, read through the client's cache. One bad
// entry fails the whole list.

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

struct ModelEntry {
  /// The model's name.
  std::string id;
  /// `object` and `owned_by` are the gateway's labels, passed through (may be empty).
  std::string object;
  std::string owned_by;
  std::uint64_t nodes{};
  std::string min_price_per_token_wei;
  std::string median_price_per_token_wei;
  double max_tokens_per_second{};
  double median_tokens_per_second{};
  /// Median time to the first token in milliseconds; none without measurements.
  std::optional<std::int64_t> p50_first_token_ms;

  static constexpr std::string_view kRecordName = "ModelEntry";
  template <class V>
  void members(V& v) {
    v("id", id);
    v("object", object);
    v("ownedBy", owned_by);
    v("nodes", nodes);
    v("minPricePerTokenWei", min_price_per_token_wei);
    v("medianPricePerTokenWei", median_price_per_token_wei);
    v("maxTokensPerSecond", max_tokens_per_second);
    v("medianTokensPerSecond", median_tokens_per_second);
    v("p50FirstTokenMs", p50_first_token_ms);
  }
  std::optional<GatewayError> check() const {
    return Checks()
        .non_empty(id, "id")
        .wei_decimal(min_price_per_token_wei, "min_price_per_token_wei")
        .wei_decimal(median_price_per_token_wei, "median_price_per_token_wei")
        .result();
  }
  bool operator==(const ModelEntry&) const = default;
};

/// The answer's envelope; `object` is the gateway's label and is not replied.
using ModelList = DataList<ModelEntry, "ModelList">;

/// GET /v1/models, cached under "models" for `lifetimes().models`.
std::expected<ModelList, GatewayError> get_models(const GatewayClient& client);

/// The reply form: the entries alone, as an array, without the envelope.
util::Json write_model_list(const ModelList& list);

}  // namespace velmora::gateway
