/*
 * Builds what the gateway commands share: a per-command client taken from the stored gateway
 * state, the credential choice for `authKind`, and the rejection path. The automatic sign-in never
 * fails a command; it falls back to sending no credentials, logs the reason to stderr and keeps it
 * as a note that reject_annotated adds only to unauthorized errors.
 */
#include "commands/gateway_frame.hpp"

#include <cstdio>

#include "app/services.hpp"
#include "commands/reply.hpp"
#include "util/text.hpp"
#include "wallet/session.hpp"

namespace velmora::commands {
namespace {

// Turns each session refresh failure into the short note an unauthorized error will carry; both
// unreadable kinds share one note.
std::string_view note_of(wallet::SessionRefreshError::Kind kind) {
  using Kind = wallet::SessionRefreshError::Kind;
  switch (kind) {
    case Kind::SessionUnreadable:
    case Kind::KeyUnreadable: return "keychain unreadable";
    case Kind::NoSession: return "no stored gateway session";
    case Kind::NoWalletKey: return "stale gateway session without wallet key";
    case Kind::RefreshFailed: return "gateway session refresh failed";
    case Kind::PersistFailed: return "cannot persist refreshed gateway session";
  }
  // Reached only for a kind value outside the listed enumerators, which reuses the refresh-failed
  // note.
  return "gateway session refresh failed";
}

AuthChoice unauthenticated(std::string note) {
  std::fprintf(stderr, "gateway auto-auth unavailable, proceeding unauthenticated (%s)\n", note.c_str());
  return AuthChoice{gateway::GatewayAuth::none(), std::move(note)};
}

}  // namespace

std::optional<gateway::GatewayClient> gateway_client_for(Invocation& inv, const std::optional<std::string>& base_url) {
  auto client = gateway::gateway_client_from_state(*inv.services().states.gateway, base_url);
  if (!client) {
    reject_with(inv, client.error());
    return std::nullopt;
  }
  return std::move(*client);
}

std::optional<AuthChoice> resolve_auth(Invocation& inv, const gateway::GatewayClient& client,
                                       const std::optional<std::string>& auth_kind,
                                       const std::optional<std::string>& token) {
  // Absent, empty or "auto" all take the stored-session path; other kinds must match exactly, so
  // "Auto" or "Bearer" fall through to the unknown-kind rejection.
  if (!auth_kind || auth_kind->empty() || *auth_kind == "auto") {
    // The stored session belongs to the default gateway: it is never sent to,
    // nor renewed by signing a nonce from, a gateway the interface named.
    // The wallet's client always addresses the default gateway the program started with.
    const auto& services = inv.services();
    if (client.base_url() != services.states.wallet->client.base_url()) {
      return unauthenticated("stored gateway session is only sent to the default gateway");
    }
    // Every renewal failure becomes a fallback to no credentials with its note, never a rejection.
    auto fresh = wallet::ensure_fresh_session(client, *services.platform.credentials, *services.platform.clock);
    if (!fresh) return unauthenticated(std::string(note_of(fresh.error().kind)));
    return AuthChoice{gateway::GatewayAuth::cookie(util::Secret(fresh->session.token)), std::nullopt};
  }
  // A default AuthChoice sends no credentials and carries no note, so errors after it stay
  // unannotated.
  if (*auth_kind == "none") return AuthChoice{};
  if (*auth_kind == "cookie" || *auth_kind == "bearer") {
    // A token of only spaces counts as missing, yet an accepted token is sent untrimmed.
    if (!token || util::trim(*token).empty()) {
      reject_with(inv, GatewayError::invalid_request("auth kind '" + *auth_kind + "' requires a token"));
      return std::nullopt;
    }
    util::Secret secret(*token);
    return AuthChoice{*auth_kind == "cookie" ? gateway::GatewayAuth::cookie(std::move(secret))
                                             : gateway::GatewayAuth::bearer(std::move(secret)),
                      std::nullopt};
  }
  reject_with(inv, GatewayError::invalid_request("unknown auth kind '" + *auth_kind +
                                                 "' (expected none|cookie|bearer)"));
  return std::nullopt;
}

void reject_annotated(Invocation& inv, const GatewayError& error, const std::optional<std::string>& note) {
  std::optional<std::string_view> view;
  if (note) view = *note;
  inv.reject(json(annotate_unauthorized(to_command_error(error), view).serialize()));
}

}  // namespace velmora::commands
