/*
 * Handlers for the commands that drive the node daemon through the supervisor in the app services.
 * Each one reads its arguments, calls the supervisor or the launch, and turns a thrown exception
 * into a rejection that names the exception's type. Each resolves with a one-member object such as
 * {"started": true}. `launch_context` gathers what a launch needs and is also used outside this
 * table.
 */
#include "commands/node_control_commands.hpp"

#include <array>

#include "app/config.hpp"
#include "app/services.hpp"
#include "platform/platform.hpp"
#include "util/runtime.hpp"

namespace velmora::commands {
namespace {

// Dereferences the node state and its supervisor pointer directly, so both must be set before any
// of these commands runs.
node_sidecar::NodeSupervisor& supervisor_of(Invocation& inv) { return *inv.services().states.node->supervisor; }

/// The shell's refusal of an argument the reader cannot take.
std::string invalid_argument(Invocation& inv, std::string_view key, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(inv.command()) + "`: " + std::string(why);
}

void node_start(Invocation& inv) {
  auto raw = inv.required<json>("config");
  if (!raw) return inv.reject(raw.error());
  auto config = node_sidecar::read_node_start_config(*raw);
  // The config is validated before the channel is read, so a bad config rejects without connecting
  // the channel. The error reads, for example, "invalid args `config` for command `node_start`:
  // <why>".
  if (!config) return inv.reject(invalid_argument(inv, "config", config.error()));
  auto channel = inv.channel("channel");
  if (!channel) return inv.reject(channel.error());

  // The lambda holds a reference to the channel, so the end marker cannot go out while the launch
  // keeps the sink. A send after close becomes the error "the channel is closed".
  node_sidecar::EventChannel sink = [ch = *channel](json message) -> std::expected<void, std::string> {
    if (!ch->send(std::move(message))) return std::unexpected(std::string("the channel is closed"));
    return {};
  };
  // The launch blocks on processes, files and network checks: this task's
  // thread is its own (the pool grows), so nothing else waits behind it.
  std::expected<bool, std::string> started = false;
  try {
    started = node_sidecar::start_node(launch_context(inv.services()), supervisor_of(inv), std::move(*config), sink);
  } catch (...) {
    return inv.reject("node start task failed: " + runtime::current_exception_type());
  }
  if (!started) return inv.reject(started.error());
  inv.resolve(json{{"started", *started}});
}

void node_status(Invocation& inv) { inv.resolve(supervisor_of(inv).supervisor_snapshot().to_json()); }

void node_logs_tail(Invocation& inv) {
  auto n = inv.required<std::uint32_t>("n");
  if (!n) return inv.reject(n.error());
  json lines = json::array();
  // With n = 0 the supervisor is not asked, and the reply is {"lines": []}.
  if (*n > 0) {
    for (std::string& line : supervisor_of(inv).last_lines(*n)) lines.push_back(std::move(line));
  }
  inv.resolve(json{{"lines", std::move(lines)}});
}

void node_stop(Invocation& inv) {
  auto force = inv.optional<bool>("force");
  if (!force) return inv.reject(force.error());
  std::expected<bool, std::string> stopped = false;
  try {
    // An absent or null `force` stops without force.
    stopped = supervisor_of(inv).supervisor_stop(force->value_or(false));
  } catch (...) {
    return inv.reject("node stop task failed: " + runtime::current_exception_type());
  }
  if (!stopped) return inv.reject(stopped.error());
  inv.resolve(json{{"stopped", *stopped}});
}

constexpr std::array kNodeControlCommands{
    CommandSpec{"node_start", Mode::Async, &node_start, true},
    CommandSpec{"node_status", Mode::Sync, &node_status},
    CommandSpec{"node_logs_tail", Mode::Sync, &node_logs_tail},
    CommandSpec{"node_stop", Mode::Async, &node_stop},
};

}  // namespace

CommandTable node_control_commands() { return kNodeControlCommands; }

node_sidecar::LaunchContext launch_context(app::AppServices& services) {
  return node_sidecar::LaunchContext{
      .credentials = services.platform.credentials,
      .processes = services.platform.processes,
      .clock = services.platform.clock,
      // The chain's client always talks to the compiled-in gateway.
      .default_gateway_url = services.states.onchain->client.base_url(),
      .app_data_dir = platform::app_data_dir(app::kIdentifier),
  };
}

}  // namespace velmora::commands
