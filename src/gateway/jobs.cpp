/*
 * Reads job records through the client's cache: each public function builds a cache key and a
 * request path from its arguments, and cached_read fetches the raw value, then decodes and checks
 * it as the record type on every call. Errors from the fetch pass through unchanged.
 */
#include "gateway/jobs.hpp"

#include "util/text.hpp"

namespace velmora::gateway {
namespace {

// A fetch error is moved out as it is; a decode or check failure comes from read_checked.
template <CheckedRecord R>
std::expected<R, GatewayError> cached_read(const GatewayClient& client, const std::string& key,
                                           std::chrono::milliseconds ttl, std::string_view path,
                                           const GatewayAuth& auth) {
  auto value = client.cached_get(key, ttl, path, auth);
  if (!value) return std::unexpected(std::move(value.error()));
  return read_checked<R>(*value);
}

}  // namespace

std::expected<RecentJobsList, GatewayError> get_recent_jobs(const GatewayClient& client, std::uint32_t limit) {
  // The limit goes unchanged into both the key and the query, so each limit gets its own cache
  // entry.
  std::string n = std::to_string(limit);
  return cached_read<RecentJobsList>(client, "recent-jobs:" + n, client.lifetimes().recent_jobs,
                                     "/v1/network/recent-jobs?limit=" + n, GatewayAuth::none());
}

std::expected<Job, GatewayError> get_job(const GatewayClient& client, std::string_view id) {
  if (util::trim(id).empty()) return std::unexpected(GatewayError::invalid_request("job id is required"));
  // The key keeps the id as given; the path gets it escaped, so an id such as
  // "../status" names a job and never another endpoint.
  return cached_read<Job>(client, "job:" + std::string(id), client.lifetimes().job, "/v1/jobs/" + path_segment(id),
                          GatewayAuth::none());
}

std::expected<JobsListResponse, GatewayError> get_my_jobs(const GatewayClient& client, std::uint32_t limit,
                                                          const GatewayAuth& auth) {
  std::string n = std::to_string(limit);
  // The credential's cache key ends the key, so answers are kept apart per credential.
  return cached_read<JobsListResponse>(client, "my-jobs:" + n + ":" + auth.cache_key(), client.lifetimes().my_jobs,
                                       "/v1/jobs?limit=" + n, auth);
}

// Only the entries are written; the list envelope is dropped.
util::Json write_recent_jobs(const RecentJobsList& list) { return write_value(list.data); }

util::Json write_my_jobs(const JobsListResponse& list) { return write_value(list.data); }

}  // namespace velmora::gateway
