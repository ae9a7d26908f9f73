#pragma once
// The node launch: one NodeStartConfig to a running provider daemon. In a
// fixed order it finds the bundle and the runtime, prepares the daemon's
// secrets and home, decides the network and the gateway endpoint, builds the
// daemon's environment, checks Ollama and the stake, and starts the process
// through the supervisor. Every failure is a message for the operator.
//
// Threads: the launch blocks its thread (processes, files, the credential
// store, network checks); callers run it on a pool thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "node_sidecar/settings.hpp"
#include "node_sidecar/supervisor.hpp"
#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "platform/process.hpp"
#include "util/secret.hpp"

namespace velmora::node_sidecar {

/// Where Ollama sends an operator who has none.
inline constexpr std::string_view kOllamaSite = "https://ollama.com/download";

/// What the launch takes from the program.
struct LaunchContext {
  std::shared_ptr<platform::CredentialStore> credentials;
  std::shared_ptr<platform::Processes> processes;
  std::shared_ptr<const platform::Clock> clock;
  /// The compiled-in default gateway (HTTPS); the network and the node endpoint come from it.
  std::string default_gateway_url;
  /// The program's data folder; empty when the system cannot tell.
  std::filesystem::path app_data_dir;
};

struct LaunchDirs {
  std::filesystem::path daemon_home;
  std::optional<std::filesystem::path> resource_dir;
};

/// Finds the folders and runs `launch_node`: true once the daemon runs.
std::expected<bool, std::string> start_node(const LaunchContext& context, NodeSupervisor& supervisor,
                                            NodeStartConfig config, EventChannel channel);

std::expected<bool, std::string> launch_node(const LaunchContext& context, NodeSupervisor& supervisor,
                                             NodeStartConfig config, EventChannel channel, const LaunchDirs& dirs);

/// `arbitrumOne` for 42161, `arbitrumSepolia` for 421614.
std::expected<std::string, std::string> network_for_chain(std::uint64_t chain_id);

/// The stored keystore password, created (32 random bytes as 64 lower-case hex
/// digits) and stored by the first launch that needs it. Two launches at once
/// create it at most once.
std::expected<util::Secret, std::string> ensure_keystore_password(platform::CredentialStore& store);

struct ResolvedNetwork {
  std::string name;
  /// From VELMORA_NETWORK (no gateway asked, no funding check).
  bool from_environment = false;
};
std::expected<ResolvedNetwork, std::string> resolve_network(const LaunchContext& context);

/// The gateway host's WSS endpoint for nodes: "wss://<host>[:port]/node".
std::string default_node_endpoint(std::string_view gateway_url);

/// What `daemon_env` needs besides the settings.
struct DaemonSecrets {
  util::Secret keystore_password;
  /// The `node-key` entry as stored.
  util::Secret node_key;
};

/// The daemon's variables, in name order.
std::expected<std::map<std::string, std::string>, std::string> daemon_env(const std::string& network,
                                                                           const std::string& gateway_ws_url,
                                                                           const NodeStartConfig& config,
                                                                           const std::filesystem::path& daemon_home,
                                                                           const DaemonSecrets& secrets);

/// The stake the daemon is given: whole VELM, at least 1000; unreadable → 1000.
std::string daemon_stake_velm(std::string_view stake);

std::expected<void, std::string> check_ollama_reachable(const std::string& ollama_url);
std::expected<void, std::string> check_node_funding(std::string_view node_address, std::string_view stake);

}  // namespace velmora::node_sidecar
