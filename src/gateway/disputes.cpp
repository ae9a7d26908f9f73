#include "gateway/disputes.hpp"

#include "util/text.hpp"

namespace velmora::gateway {
namespace {

/// The per-job public read: trimmed id, key "{prefix}{id}", path "{root}{escaped id}".
template <CheckedRecord R>
std::expected<R, GatewayError> job_read(const GatewayClient& client, std::string_view job_id,
                                        std::string_view key_prefix, std::string_view path_root,
                                        std::chrono::milliseconds ttl) {
  std::string_view id = util::trim(job_id);
  if (id.empty()) return std::unexpected(GatewayError::invalid_request("job id is required"));
  // Escaped in the path only: an id such as "../status" must name a job, never another endpoint.
  auto value = client.cached_get(std::string(key_prefix) + std::string(id), ttl,
                                 std::string(path_root) + path_segment(id), GatewayAuth::none());
  if (!value) return std::unexpected(std::move(value.error()));
  return read_checked<R>(*value);
}

}  // namespace

std::expected<DisputeView, GatewayError> get_job_dispute(const GatewayClient& client, std::string_view job_id) {
  return job_read<DisputeView>(client, job_id, "job-dispute:", "/v1/disputes/", client.lifetimes().job_dispute);
}

std::expected<StandardCaseView, GatewayError> get_arbitration_case(const GatewayClient& client,
                                                                   std::string_view job_id) {
  return job_read<StandardCaseView>(client, job_id, "arbitration-case:", "/v1/arbitration/",
                                    client.lifetimes().arbitration_case);
}

}  // namespace velmora::gateway
