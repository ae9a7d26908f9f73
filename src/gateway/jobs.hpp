#pragma once
// Jobs as the gateway tells of them: the network's most recent jobs (public),
// one job by its id (public) and the signed-in requester's own jobs. Each read
// goes through the client's response cache, which keeps the raw answer, so the
// record is decoded and checked again on every read, a cache hit included.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/auth.hpp"
#include "gateway/client.hpp"
#include "gateway/error.hpp"
#include "gateway/record.hpp"

namespace velmora::gateway {

/// One job in the network's recent-jobs list.
struct RecentJob {
  std::string job_id;
  std::string model;  // may be empty
  std::string status;
  std::int64_t created_at{};

  static constexpr std::string_view kRecordName = "RecentJob";
  template <class V>
  void members(V& v) {
    v("jobId", job_id);
    v("model", model);
    v("status", status);
    v("createdAt", created_at);
  }
  std::optional<GatewayError> check() const {
    // This list's answer names its id job_id in the message, unlike the other two.
    return Checks().non_empty(job_id, "job_id").non_empty(status, "status").result();
  }
  bool operator==(const RecentJob&) const = default;
};

/// The recent-jobs answer; its `object` is never looked at nor written.
using RecentJobsList = DataList<RecentJob, "RecentJobsList">;

/// One job with its settlement figures. The amounts are wei in decimal text.
struct Job {
  std::string job_id;
  std::string status;
  std::string requester;
  std::optional<std::string> provider;
  std::optional<std::string> locked_amount;
  std::optional<std::string> agreed_price_per_token;
  std::optional<std::uint64_t> max_tokens;
  std::optional<std::uint64_t> actual_tokens;
  std::optional<std::int64_t> deadline;
  std::optional<std::string> result_hash;
  std::optional<std::string> model;
  std::optional<std::string> provider_pay;
  std::optional<std::string> protocol_fee;
  std::optional<std::string> failure_reason;
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> updated_at;

  static constexpr std::string_view kRecordName = "Job";
  template <class V>
  void members(V& v) {
    v("jobId", job_id);
    v("status", status);
    v("requester", requester);
    v("provider", provider);
    v("lockedAmount", locked_amount);
    v("agreedPricePerToken", agreed_price_per_token);
    v("maxTokens", max_tokens);
    v("actualTokens", actual_tokens);
    v("deadline", deadline);
    v("resultHash", result_hash);
    v("model", model);
    v("providerPay", provider_pay);
    v("protocolFee", protocol_fee);
    v("failureReason", failure_reason);
    v("createdAt", created_at);
    v("updatedAt", updated_at);
  }
  std::optional<GatewayError> check() const {
    return Checks()
        .non_empty(job_id, "jobId")
        .non_empty(status, "status")
        .non_empty(requester, "requester")
        .wei_decimal(locked_amount, "lockedAmount")
        .wei_decimal(agreed_price_per_token, "agreedPricePerToken")
        .wei_decimal(provider_pay, "providerPay")
        .wei_decimal(protocol_fee, "protocolFee")
        .result();
  }
  bool operator==(const Job&) const = default;
};

/// One of the requester's jobs: fewer members than `Job`, and `model` and
/// `provider` come before the token counts.
struct JobListItem {
  std::string job_id;
  std::string status;
  std::optional<std::string> model;
  std::optional<std::string> provider;
  std::optional<std::uint64_t> max_tokens;
  std::optional<std::uint64_t> actual_tokens;
  std::optional<std::string> agreed_price_per_token;
  std::optional<std::string> provider_pay;
  std::optional<std::string> protocol_fee;
  std::optional<std::string> failure_reason;
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> updated_at;

  static constexpr std::string_view kRecordName = "JobListItem";
  template <class V>
  void members(V& v) {
    v("jobId", job_id);
    v("status", status);
    v("model", model);
    v("provider", provider);
    v("maxTokens", max_tokens);
    v("actualTokens", actual_tokens);
    v("agreedPricePerToken", agreed_price_per_token);
    v("providerPay", provider_pay);
    v("protocolFee", protocol_fee);
    v("failureReason", failure_reason);
    v("createdAt", created_at);
    v("updatedAt", updated_at);
  }
  std::optional<GatewayError> check() const {
    return Checks()
        .non_empty(job_id, "jobId")
        .non_empty(status, "status")
        .wei_decimal(agreed_price_per_token, "agreedPricePerToken")
        .wei_decimal(provider_pay, "providerPay")
        .wei_decimal(protocol_fee, "protocolFee")
        .result();
  }
  bool operator==(const JobListItem&) const = default;
};

/// The requester's job list; its `object` is never looked at nor written.
using JobsListResponse = DataList<JobListItem, "JobsListResponse">;

/// GET /v1/network/recent-jobs?limit={limit}, no credentials, cached under
/// "recent-jobs:{limit}" for the client's `recent_jobs` lifetime.
std::expected<RecentJobsList, GatewayError> get_recent_jobs(const GatewayClient& client, std::uint32_t limit);

/// GET /v1/jobs/{id}, no credentials, cached under "job:{id}" for the client's
/// `job` lifetime. The id is used as given (not trimmed) in both, and goes into
/// the path as one percent-encoded segment; a blank id is refused with
/// invalid_request "job id is required" before anything is looked up or sent.
std::expected<Job, GatewayError> get_job(const GatewayClient& client, std::string_view id);

/// GET /v1/jobs?limit={limit} with `auth`, cached under
/// "my-jobs:{limit}:{auth key}" for the client's `my_jobs` lifetime, so two
/// credentials never share an answer.
std::expected<JobsListResponse, GatewayError> get_my_jobs(const GatewayClient& client, std::uint32_t limit,
                                                          const GatewayAuth& auth);

/// The replies: the `data` entries alone, as a JSON array, in their order.
util::Json write_recent_jobs(const RecentJobsList& list);
util::Json write_my_jobs(const JobsListResponse& list);

}  // namespace velmora::gateway
