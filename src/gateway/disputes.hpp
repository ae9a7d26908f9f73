#pragma once
// The dispute and the standard arbitration case of one job, both public and
// both read through the client's response cache (which keeps the raw answer,
// so every read decodes and checks again).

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

/// The dispute of one job. Every member is required; hashes may be empty.
struct DisputeView {
  std::string job_id;
  std::string status;
  std::string challenger;
  std::string defendant;
  std::string bond_wei;
  std::string evidence_hash;
  std::string counter_evidence_hash;
  std::int64_t raised_at{};
  std::int64_t counter_evidence_deadline{};
  bool challenger_won = false;

  static constexpr std::string_view kRecordName = "DisputeView";
  template <class V>
  void members(V& v) {
    v("jobId", job_id);
    v("status", status);
    v("challenger", challenger);
    v("defendant", defendant);
    v("bondWei", bond_wei);
    v("evidenceHash", evidence_hash);
    v("counterEvidenceHash", counter_evidence_hash);
    v("raisedAt", raised_at);
    v("counterEvidenceDeadline", counter_evidence_deadline);
    v("challengerWon", challenger_won);
  }
  std::optional<GatewayError> check() const {
    return Checks().non_empty(job_id, "jobId").non_empty(status, "status").wei_decimal(bond_wei, "bondWei").result();
  }
  bool operator==(const DisputeView&) const = default;
};

/// The standard arbitration case of one job. Only `panel` may be absent (an
/// empty panel); nothing reads null as none.
struct StandardCaseView {
  std::string job_id;
  std::string status;
  std::string phase;
  std::string outcome;
  std::string challenger;
  std::string defendant;
  std::string bond_wei;
  std::string evidence_hash;
  std::int64_t opened_at{};
  std::int64_t commit_deadline{};
  std::int64_t reveal_deadline{};
  std::vector<std::string> panel;
  std::uint64_t committed_count{};
  std::uint64_t revealed_count{};
  std::uint64_t votes_slash{};
  std::uint64_t votes_no_slash{};

  static constexpr std::string_view kRecordName = "StandardCaseView";
  template <class V>
  void members(V& v) {
    v("jobId", job_id);
    v("status", status);
    v("phase", phase);
    v("outcome", outcome);
    v("challenger", challenger);
    v("defendant", defendant);
    v("bondWei", bond_wei);
    v("evidenceHash", evidence_hash);
    v("openedAt", opened_at);
    v("commitDeadline", commit_deadline);
    v("revealDeadline", reveal_deadline);
    v("panel", panel, defaulted);
    v("committedCount", committed_count);
    v("revealedCount", revealed_count);
    v("votesSlash", votes_slash);
    v("votesNoSlash", votes_no_slash);
  }
  std::optional<GatewayError> check() const {
    return Checks()
        .non_empty(job_id, "jobId")
        .non_empty(status, "status")
        .non_empty(phase, "phase")
        .wei_decimal(bond_wei, "bondWei")
        .result();
  }
  bool operator==(const StandardCaseView&) const = default;
};

/// GET /v1/disputes/{id}, no credentials, cached under "job-dispute:{id}" for
/// the client's `job_dispute` lifetime. {id} is the job id trimmed; it goes
/// into the path as one percent-encoded segment and into the key unescaped. A
/// blank id is refused with invalid_request "job id is required" before
/// anything is looked up or sent. The answer's `jobId` is not compared with it.
std::expected<DisputeView, GatewayError> get_job_dispute(const GatewayClient& client, std::string_view job_id);

/// GET /v1/arbitration/{id} under "arbitration-case:{id}" for the client's
/// `arbitration_case` lifetime; otherwise as `get_job_dispute`.
std::expected<StandardCaseView, GatewayError> get_arbitration_case(const GatewayClient& client,
                                                                   std::string_view job_id);

}  // namespace velmora::gateway
