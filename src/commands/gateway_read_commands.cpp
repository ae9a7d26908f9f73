// The gateway's public reads (status, statistics, economics, nodes, models,
// recent jobs, one job), the sign-in relay (nonce, wallet verification) and
// the faucet claim. None takes credentials; each takes the client for its
// `baseUrl`, makes its one call and replies with the record or the error.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "commands/gateway_commands.hpp"
#include "commands/gateway_frame.hpp"
#include "commands/reply.hpp"
#include "gateway/jobs.hpp"
#include "gateway/models.hpp"
#include "gateway/network.hpp"
#include "gateway/nodes.hpp"
#include "gateway/record.hpp"
#include "gateway/sign_in.hpp"
#include "gateway/usage.hpp"
#include "util/text.hpp"

namespace velmora::commands {
namespace {

using gateway::GatewayClient;

constexpr std::uint32_t kDefaultRecentJobsLimit = 20;

/// Reads the optional `baseUrl` and takes the client for it; rejects and
/// gives nullopt when either fails.
std::optional<GatewayClient> client_from_base_url(Invocation& inv) {
  auto base_url = inv.optional<std::string>("baseUrl");
  if (!base_url) {
    inv.reject(base_url.error());
    return std::nullopt;
  }
  return gateway_client_for(inv, *base_url);
}

template <class R>
json record_reply(const R& record) {
  return gateway::write_record(record);
}

void gateway_get_status(Invocation& inv) {
  auto client = client_from_base_url(inv);
  if (!client) return;
  answer(inv, gateway::get_network_status(*client), record_reply<gateway::NetworkStatus>);
}

void gateway_get_stats(Invocation& inv) {
  auto client = client_from_base_url(inv);
  if (!client) return;
  answer(inv, gateway::get_stats(*client), record_reply<gateway::NetworkStats>);
}

void gateway_get_network_economics(Invocation& inv) {
  auto client = client_from_base_url(inv);
  if (!client) return;
  answer(inv, gateway::get_network_economics(*client), record_reply<gateway::Economics>);
}

void gateway_get_nodes(Invocation& inv) {
  auto client = client_from_base_url(inv);
  if (!client) return;
  answer(inv, gateway::get_nodes(*client), gateway::write_node_list);
}

void gateway_get_models(Invocation& inv) {
  auto client = client_from_base_url(inv);
  if (!client) return;
  answer(inv, gateway::get_models(*client), gateway::write_model_list);
}

void gateway_get_recent_jobs(Invocation& inv) {
  // Not clamped: 0 and the largest count go out as given.
  auto limit = inv.optional<std::uint32_t>("limit");
  if (!limit) return inv.reject(limit.error());
  auto client = client_from_base_url(inv);
  if (!client) return;
  answer(inv, gateway::get_recent_jobs(*client, limit->value_or(kDefaultRecentJobsLimit)),
         gateway::write_recent_jobs);
}

void gateway_get_job(Invocation& inv) {
  auto id = inv.required<std::string>("id");
  if (!id) return inv.reject(id.error());
  auto client = client_from_base_url(inv);
  if (!client) return;
  // The id goes on untrimmed; a blank one is refused before any request.
  answer(inv, gateway::get_job(*client, *id), record_reply<gateway::Job>);
}

void gateway_auth_get_nonce(Invocation& inv) {
  auto client = client_from_base_url(inv);
  if (!client) return;
  answer(inv, gateway::auth_nonce(*client), record_reply<gateway::NonceResponse>);
}

void gateway_auth_wallet_verify(Invocation& inv) {
  auto message = inv.required<std::string>("message");
  if (!message) return inv.reject(message.error());
  auto signature = inv.required<std::string>("signature");
  if (!signature) return inv.reject(signature.error());
  auto client = client_from_base_url(inv);
  if (!client) return;
  auto verified = gateway::auth_wallet(*client, *message, *signature);
  if (!verified) return reject_with(inv, verified.error());
  // The session the gateway opened is dropped here: neither replied nor
  // stored, and the stored gateway session stays as it was.
  inv.resolve(gateway::write_record(verified->first));
}

/// The faucet's refusals in words a user can act on; other failures pass as they are.
GatewayError reword_faucet_failure(const GatewayError& error) {
  using Kind = GatewayErrorKind;
  switch (error.kind()) {
    case Kind::RateLimited:
    case Kind::FaucetRefused:
      if (util::trim(error.message()).empty()) {
        return GatewayError(Kind::FaucetRefused,
                            "Faucet rate limit reached \u2014 try again later (one claim per address).");
      }
      return GatewayError(Kind::FaucetRefused, error.message());
    case Kind::InvalidRequest:
      return GatewayError::invalid_request("That address was rejected as invalid by the faucet.");
    case Kind::NotFound: return GatewayError(Kind::NotFound, "The faucet is not enabled on this gateway.");
    default: return error;
  }
}

void gateway_request_faucet(Invocation& inv) {
  auto address = inv.required<std::string>("address");
  if (!address) return inv.reject(address.error());
  auto client = client_from_base_url(inv);
  if (!client) return;
  // The address goes out as given, spaces and all: judging it is the faucet's business.
  auto claim = gateway::request_faucet(*client, *address);
  // A reply that does not decode is unexpected_shape, which the rewording keeps.
  if (!claim) return reject_with(inv, reword_faucet_failure(claim.error()));
  if (!claim->ok) return reject_with(inv, GatewayError::unexpected_shape("faucet returned ok=false"));
  inv.resolve(gateway::write_record(*claim));
}

constexpr std::array kRows{
    CommandSpec{"gateway_get_status", Mode::Async, &gateway_get_status},
    CommandSpec{"gateway_get_stats", Mode::Async, &gateway_get_stats},
    CommandSpec{"gateway_get_network_economics", Mode::Async, &gateway_get_network_economics},
    CommandSpec{"gateway_get_nodes", Mode::Async, &gateway_get_nodes},
    CommandSpec{"gateway_get_models", Mode::Async, &gateway_get_models},
    CommandSpec{"gateway_get_recent_jobs", Mode::Async, &gateway_get_recent_jobs},
    CommandSpec{"gateway_get_job", Mode::Async, &gateway_get_job},
    CommandSpec{"gateway_auth_get_nonce", Mode::Async, &gateway_auth_get_nonce},
    CommandSpec{"gateway_auth_wallet_verify", Mode::Async, &gateway_auth_wallet_verify},
    CommandSpec{"gateway_request_faucet", Mode::Async, &gateway_request_faucet},
};

}  // namespace

CommandTable gateway_read_commands() { return kRows; }

}  // namespace velmora::commands
