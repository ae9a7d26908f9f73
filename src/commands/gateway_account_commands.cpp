// The requester's and the operator's own reads (usage, credit, spending-cap
// sessions, the operator overview, the requester's jobs) and the public reads
// of one job's dispute and arbitration case.
//
// The commands with `authKind` read their arguments, take the client for
// `baseUrl`, choose the credentials and only then check their own arguments;
// their errors after the credential choice carry the fallback note of an
// automatic sign-in. The dispute and arbitration reads send no credentials.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/gateway_commands.hpp"
#include "commands/gateway_frame.hpp"
#include "commands/reply.hpp"
#include "gateway/disputes.hpp"
#include "gateway/jobs.hpp"
#include "gateway/operator.hpp"
#include "gateway/record.hpp"
#include "gateway/sessions.hpp"
#include "gateway/spending_cap.hpp"
#include "gateway/usage.hpp"
#include "util/text.hpp"

namespace velmora::commands {
namespace {

using gateway::GatewayClient;

constexpr std::uint32_t kDefaultMyJobsLimit = 50;
constexpr std::uint32_t kMaxMyJobsLimit = 200;

/// Reads one optional text argument; rejects with the reader's text on failure.
bool read_text(Invocation& inv, std::string_view key, std::optional<std::string>& out) {
  auto value = inv.optional<std::string>(key);
  if (!value) {
    inv.reject(value.error());
    return false;
  }
  out = std::move(*value);
  return true;
}

/// The arguments `authKind` and `token`, in that order.
struct AuthArgs {
  std::optional<std::string> kind;
  std::optional<std::string> token;
};

bool read_auth(Invocation& inv, AuthArgs& out) {
  return read_text(inv, "authKind", out.kind) && read_text(inv, "token", out.token);
}

/// A read with credentials: `authKind`, `token` and `baseUrl` have been read;
/// takes the client, chooses the credentials and hands both to `read`, whose
/// outcome is answered with `write` and annotated with the fallback note.
template <class Read, class Write>
void authenticated_read(Invocation& inv, const AuthArgs& auth_args, const std::optional<std::string>& base_url,
                        Read read, Write write) {
  auto client = gateway_client_for(inv, base_url);
  if (!client) return;
  auto choice = resolve_auth(inv, *client, auth_args.kind, auth_args.token);
  if (!choice) return;
  answer(inv, read(*client, choice->auth), write, choice->note);
}

void gateway_get_usage(Invocation& inv) {
  AuthArgs auth_args;
  std::optional<std::string> base_url;
  if (!read_auth(inv, auth_args) || !read_text(inv, "baseUrl", base_url)) return;
  authenticated_read(
      inv, auth_args, base_url,
      [](const GatewayClient& client, const gateway::GatewayAuth& auth) { return gateway::get_usage(client, auth); },
      [](const gateway::UsageSummary& usage) { return gateway::write_record(usage); });
}

void gateway_get_credit_info(Invocation& inv) {
  std::optional<std::string> base_url;
  if (!read_text(inv, "baseUrl", base_url)) return;
  auto client = gateway_client_for(inv, base_url);
  if (!client) return;
  answer(inv, client->credit_info(), [](const gateway::CreditInfo& info) { return gateway::write_record(info); });
}

void gateway_create_spending_cap_session(Invocation& inv) {
  auto payload = inv.required<std::string>("capPayloadJson");
  if (!payload) return inv.reject(payload.error());
  AuthArgs auth_args;
  if (!read_auth(inv, auth_args)) return;
  // The gateway the stored client addresses now: no base URL of its own.
  auto client = gateway_client_for(inv, std::nullopt);
  if (!client) return;
  // The credentials first: an automatic sign-in happens before the payload is looked at.
  auto choice = resolve_auth(inv, *client, auth_args.kind, auth_args.token);
  if (!choice) return;
  answer(inv, gateway::create_spending_cap_session(*client, choice->auth, *payload),
         [](const gateway::SpendingCapSessionResponse& opened) { return json::parse(opened.serialize()); },
         choice->note);
}

void gateway_get_session_status(Invocation& inv) {
  AuthArgs auth_args;
  std::optional<std::string> base_url;
  if (!read_auth(inv, auth_args) || !read_text(inv, "baseUrl", base_url)) return;
  authenticated_read(
      inv, auth_args, base_url,
      [](const GatewayClient& client, const gateway::GatewayAuth& auth) {
        return gateway::get_session_status(client, auth);
      },
      [](const gateway::SessionStatusResponse& status) { return gateway::write_record(status); });
}

void gateway_get_operator_overview(Invocation& inv) {
  AuthArgs auth_args;
  std::optional<std::string> base_url;
  if (!read_auth(inv, auth_args) || !read_text(inv, "baseUrl", base_url)) return;
  authenticated_read(
      inv, auth_args, base_url,
      [](const GatewayClient& client, const gateway::GatewayAuth& auth) {
        return gateway::get_operator_overview(client, auth);
      },
      [](const gateway::OperatorOverview& overview) { return gateway::write_record(overview); });
}

/// The page size: 50 when not given, otherwise the given count within 1..200.
std::uint32_t my_jobs_page(const std::optional<std::uint32_t>& limit) {
  if (!limit) return kDefaultMyJobsLimit;
  return std::clamp<std::uint32_t>(*limit, 1, kMaxMyJobsLimit);
}

void gateway_get_my_jobs(Invocation& inv) {
  auto limit = inv.optional<std::uint32_t>("limit");
  if (!limit) return inv.reject(limit.error());
  AuthArgs auth_args;
  std::optional<std::string> base_url;
  if (!read_auth(inv, auth_args) || !read_text(inv, "baseUrl", base_url)) return;
  std::uint32_t page = my_jobs_page(*limit);
  authenticated_read(
      inv, auth_args, base_url,
      [page](const GatewayClient& client, const gateway::GatewayAuth& auth) {
        return gateway::get_my_jobs(client, page, auth);
      },
      [](const gateway::JobsListResponse& list) { return gateway::write_my_jobs(list); });
}

/// One job's dispute or arbitration case: the trimmed id names the cache entry
/// and the path; the answer must be a JSON object before it is read and checked.
template <class View, class Lifetime>
void read_job_case(Invocation& inv, std::string_view key_prefix, std::string_view path_prefix, Lifetime lifetime) {
  auto job_id = inv.required<std::string>("jobId");
  if (!job_id) return inv.reject(job_id.error());
  std::optional<std::string> base_url;
  if (!read_text(inv, "baseUrl", base_url)) return;
  auto client = gateway_client_for(inv, base_url);
  if (!client) return;
  std::string id(util::trim(*job_id));
  if (id.empty()) return reject_with(inv, GatewayError::invalid_request("job id is required"));
  auto value = client->cached_get(std::string(key_prefix) + id, lifetime(client->lifetimes()),
                                  std::string(path_prefix) + gateway::path_segment(id), gateway::GatewayAuth::none());
  if (!value) return reject_with(inv, value.error());
  if (!value->is_object()) {
    return reject_with(inv, GatewayError::unexpected_shape("unexpected response shape: expected an object, found " +
                                                           std::string(value->type_name())));
  }
  auto view = gateway::read_checked<View>(*value);
  if (!view) return reject_with(inv, view.error());
  inv.resolve(gateway::write_record(*view));
}

void gateway_get_job_dispute(Invocation& inv) {
  read_job_case<gateway::DisputeView>(inv, "job-dispute:", "/v1/disputes/",
                                      [](const gateway::CacheLifetimes& l) { return l.job_dispute; });
}

void gateway_get_arbitration_case(Invocation& inv) {
  read_job_case<gateway::StandardCaseView>(inv, "arbitration-case:", "/v1/arbitration/",
                                           [](const gateway::CacheLifetimes& l) { return l.arbitration_case; });
}

constexpr std::array kCommands{
    CommandSpec{"gateway_get_usage", Mode::Async, &gateway_get_usage},
    CommandSpec{"gateway_get_credit_info", Mode::Async, &gateway_get_credit_info},
    CommandSpec{"gateway_create_spending_cap_session", Mode::Async, &gateway_create_spending_cap_session},
    CommandSpec{"gateway_get_session_status", Mode::Async, &gateway_get_session_status},
    CommandSpec{"gateway_get_operator_overview", Mode::Async, &gateway_get_operator_overview},
    CommandSpec{"gateway_get_my_jobs", Mode::Async, &gateway_get_my_jobs},
    CommandSpec{"gateway_get_job_dispute", Mode::Async, &gateway_get_job_dispute},
    CommandSpec{"gateway_get_arbitration_case", Mode::Async, &gateway_get_arbitration_case},
};

}  // namespace

CommandTable gateway_account_commands() { return kCommands; }

}  // namespace velmora::commands
