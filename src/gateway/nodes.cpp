/*
 * Reads the node list through the client's cache, checking every node and its models, and writes
 * the nodes back as a bare array.
 */
#include "gateway/nodes.hpp"

namespace velmora::gateway {

std::expected<NodeList, GatewayError> get_nodes(const GatewayClient& client) {
  auto value = client.cached_get("nodes", client.lifetimes().nodes, "/v1/nodes", GatewayAuth::none());
  if (!value) return std::unexpected(std::move(value.error()));
  return read_checked<NodeList>(*value);
}

util::Json write_node_list(const NodeList& list) { return write_value(list.data); }

}  // namespace velmora::gateway
