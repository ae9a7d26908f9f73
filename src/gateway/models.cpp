/*
 * Fetches the model list through the client's cache, checks every entry on each read, and replies
 * with the entries without the envelope.
 */
#include "gateway/models.hpp"

namespace velmora::gateway {

std::expected<ModelList, GatewayError> get_models(const GatewayClient& client) {
  auto value = client.cached_get("models", client.lifetimes().models, "/v1/models", GatewayAuth::none());
  if (!value) return std::unexpected(std::move(value.error()));
  return read_checked<ModelList>(*value);
}

util::Json write_model_list(const ModelList& list) { return write_value(list.data); }

}  // namespace velmora::gateway
