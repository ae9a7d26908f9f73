#pragma once
// What every gateway command shares: its client for the optional base URL,
// the credential choice of the commands that take `authKind`, and the road of
// an error to the reply.

#include <expected>
#include <optional>
#include <string>

#include "commands/invocation.hpp"
#include "gateway/auth.hpp"
#include "gateway/client.hpp"

namespace velmora::commands {

/// The credential to send and, when the automatic sign-in fell back to none,
/// the note that an unauthorized answer will carry.
struct AuthChoice {
  gateway::GatewayAuth auth = gateway::GatewayAuth::none();
  std::optional<std::string> note;
};

/// The command's copy of the gateway client for its `baseUrl` (which may
/// replace the stored client); rejects and returns nullopt on failure.
std::optional<gateway::GatewayClient> gateway_client_for(Invocation& inv, const std::optional<std::string>& base_url);

/// The credential for `authKind` and `token`: absent, "" or "auto" use the
/// stored session (renewed when due) — only when `client` addresses the
/// default gateway —, "none" sends none, "cookie"/"bearer" send the token as
/// given. Rejects with the command error and returns nullopt on a bad kind.
std::optional<AuthChoice> resolve_auth(Invocation& inv, const gateway::GatewayClient& client,
                                       const std::optional<std::string>& auth_kind,
                                       const std::optional<std::string>& token);

/// Rejects with the command error of `error`, an unauthorized one carrying the
/// automatic sign-in's note.
void reject_annotated(Invocation& inv, const GatewayError& error, const std::optional<std::string>& note);

/// Answers with the written form of a read, or rejects with its error
/// (annotated when `note` is given).
template <class T, class Write>
void answer(Invocation& inv, std::expected<T, GatewayError> outcome, Write write,
            const std::optional<std::string>& note = std::nullopt) {
  if (!outcome) return reject_annotated(inv, outcome.error(), note);
  inv.resolve(write(*outcome));
}

}  // namespace velmora::commands
