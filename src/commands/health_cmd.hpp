#pragma once
// `gateway_health`: reads "<url>/health" of any gateway the caller names and
// hands back whatever JSON it answers. It shares nothing with the gateway
// commands: its own client, no credentials, no cache, no error mapping.

#include <string>

#include "commands/dispatcher.hpp"
#include "commands/invocation.hpp"

namespace velmora::commands {

/// The probe's address: `base` without its trailing slashes, then "/health".
std::string health_url(std::string_view base);

/// Async. Replies the answer's JSON value (objects with their keys sorted), or
/// rejects with the HTTP client's error text as a plain string.
void gateway_health(Invocation& inv);

/// The row of `gateway_health`.
CommandTable health_commands();

}  // namespace velmora::commands
