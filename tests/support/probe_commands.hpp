#pragma once
// Command entries that developer probes add to the program and to the runner.

#include <cstdint>
#include <string>

#include "app/services.hpp"
#include "commands/invocation.hpp"

namespace velmora::testing {

using commands::Invocation;
using commands::json;

/// Replies its `value` argument.
inline void probe_echo(Invocation& inv) {
  auto value = inv.required<json>("value");
  if (!value) return inv.reject(value.error());
  inv.resolve(*value);
}

/// Sends `count` messages {n} into `channel` ({n, pad} with a text of `pad`
/// characters when given, {n, text} with `text` when given), then replies
/// `count` while the channel is still open; the end marker follows the reply.
inline void probe_channel(Invocation& inv) {
  auto channel = inv.channel("channel");
  if (!channel) return inv.reject(channel.error());
  auto count = inv.required<std::uint32_t>("count");
  if (!count) return inv.reject(count.error());
  auto pad = inv.optional<std::uint32_t>("pad");
  if (!pad) return inv.reject(pad.error());
  auto text = inv.optional<std::string>("text");
  if (!text) return inv.reject(text.error());
  for (std::uint32_t i = 0; i < *count; ++i) {
    json message{{"n", i}};
    if (pad->value_or(0) > 0) message["pad"] = std::string(**pad, 'x');
    if (*text) message["text"] = **text;
    (*channel)->send(std::move(message));
  }
  inv.resolve(*count);
}

/// A record written in declaration order, which is not sorted order.
inline void probe_record(Invocation& inv) {
  json record = json::object();
  record["chainId"] = 421614;
  record["creditAccount"] = "0x00000000000000000000000000000000000000c1";
  record["token"] = "0x00000000000000000000000000000000000000c2";
  record["settler"] = "0x00000000000000000000000000000000000000c3";
  record["standardArbitration"] = nullptr;
  inv.resolve(std::move(record));
}

/// Replies null, then asks the program to exit with `code`.
inline void probe_exit(Invocation& inv) {
  auto code = inv.required<std::uint32_t>("code");
  if (!code) return inv.reject(code.error());
  inv.resolve(nullptr);
  inv.services().handle->request_exit(static_cast<int>(*code));
}

/// Starts `sh <script>` as the node daemon through the supervisor; replies its pid.
inline void probe_start_daemon(Invocation& inv) {
  auto script = inv.required<std::string>("script");
  if (!script) return inv.reject(script.error());
  auto pid = inv.services().states.node->supervisor->supervisor_start(
      node_sidecar::DaemonLaunch{"/bin/sh", *script});
  if (!pid) return inv.reject(pid.error());
  inv.resolve(*pid);
}

}  // namespace velmora::testing
