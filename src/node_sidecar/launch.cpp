/*
 * Prepares and starts the node daemon. launch_node resolves the bundle and runtime, ensures the
 * keystore password, reads the node key, makes the daemon home and resolves the network. It then
 * builds the daemon's environment, checks Ollama and, for a gateway-resolved network, the node's
 * stake, and hands everything to the supervisor. start_node supplies the default folders. Failures
 * come back as message text, and the secrets reach the daemon through the environment map.
 */
#include "node_sidecar/launch.hpp"

#include <array>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "crypto/address.hpp"
#include "crypto/amount.hpp"
#include "crypto/hex.hpp"
#include "crypto/random.hpp"
#include "crypto/signer.hpp"
#include "gateway/client.hpp"
#include "node_sidecar/ollama.hpp"
#include "node_sidecar/resolve.hpp"
#include "util/json.hpp"
#include "util/private_files.hpp"
#include "util/text.hpp"
#include "wallet/keyring.hpp"

namespace velmora::node_sidecar {
namespace {

// Used as the daemon stake whenever the configured one is unusable or below it; it is compared as
// digit text, not as a number.
constexpr std::string_view kMinimumStake = "1000";

// Serialises the keystore password's creation: two first launches at once must
// not each store a password, leaving the daemon with one that is not stored.
std::mutex g_keystore_password_mutex;

bool blank(const std::optional<std::string>& text) { return !text || util::trim(*text).empty(); }

}  // namespace

std::expected<std::string, std::string> network_for_chain(std::uint64_t chain_id) {
  // Only these two chain ids map to a network name; any other id is an error rather than a guess.
  if (chain_id == 42161) return std::string("arbitrumOne");
  if (chain_id == 421614) return std::string("arbitrumSepolia");
  return std::unexpected(fmt::format("gateway reports chain {}, which has no known deployment network", chain_id));
}

std::expected<util::Secret, std::string> ensure_keystore_password(platform::CredentialStore& store) {
  // Held across the read, the draw and the write, so the check and the store act as one step.
  std::lock_guard lock(g_keystore_password_mutex);
  auto stored = wallet::keyring_get(store, wallet::kKeystorePasswordEntry);
  if (!stored) return std::unexpected(stored.error().message());
  // A stored password is reused as is; a new one is made only when the entry is missing.
  if (*stored) return std::move(**stored);

  std::array<std::uint8_t, 32> bytes{};
  if (auto drawn = crypto::random_bytes(bytes); !drawn) return std::unexpected("entropy unavailable: " + drawn.error());
  util::Secret password(crypto::to_hex(bytes));
  // The raw bytes are zeroed once the hex text holds them.
  bytes.fill(0);
  // If the write fails, no password is returned, so the daemon never starts with a password the
  // store lacks.
  if (auto written = wallet::keyring_set(store, wallet::kKeystorePasswordEntry, password); !written) {
    return std::unexpected(written.error().message());
  }
  return password;
}

std::expected<ResolvedNetwork, std::string> resolve_network(const LaunchContext& context) {
  // A non-blank VELMORA_NETWORK wins and is marked as coming from the environment, which later
  // skips the funding check.
  if (auto named = util::environment_text("VELMORA_NETWORK")) {
    std::string_view trimmed = util::trim(*named);
    if (!trimmed.empty()) return ResolvedNetwork{std::string(trimmed), true};
  }
  // Always the compiled-in gateway, never one chosen in the console.
  auto client = gateway::GatewayClient::create(context.default_gateway_url, context.clock);
  if (!client) return std::unexpected("gateway client build failed: " + client.error().message());
  auto info = client->credit_info();
  if (!info) return std::unexpected("cannot resolve network - gateway credit info unavailable: " + info.error().message());
  auto network = network_for_chain(info->chain_id);
  if (!network) return std::unexpected("cannot resolve network: " + network.error());
  // false: the name came from the gateway, so launch_node will check the node's funding.
  return ResolvedNetwork{std::move(*network), false};
}

std::string default_node_endpoint(std::string_view gateway_url) {
  std::string_view rest = gateway_url;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  return "wss://" + std::string(host) + "/node";
}

std::string daemon_stake_velm(std::string_view stake) {
  std::string_view digits = util::trim(stake);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::string(kMinimumStake);
  }
  // Leading zeros are stripped before the comparisons, so '0001000' counts as '1000'; an all-zero
  // text becomes empty and falls to the minimum below.
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  // Within 128 bits: at most 39 digits and no more than 2^128 − 1.
  constexpr std::string_view kMax128 = "340282366920938463463374607431768211455";
  // Digit strings without leading zeros order like their numbers when their lengths are equal, so
  // comparing the text is enough.
  if (digits.size() > kMax128.size() || (digits.size() == kMax128.size() && digits > kMax128)) {
    return std::string(kMinimumStake);
  }
  // '999' is shorter than '1000', and '0999' has already lost its zero, so both give '1000';
  // '1500' is kept.
  if (digits.size() < kMinimumStake.size() || (digits.size() == kMinimumStake.size() && digits < kMinimumStake)) {
    return std::string(kMinimumStake);
  }
  return std::string(digits);
}

std::expected<std::map<std::string, std::string>, std::string> daemon_env(const std::string& network,
                                                                           const std::string& gateway_ws_url,
                                                                           const NodeStartConfig& config,
                                                                           const std::filesystem::path& daemon_home,
                                                                           const DaemonSecrets& secrets) {
  std::map<std::string, std::string> env;
  env["NETWORK"] = network;
  env["GATEWAY_WS_URL"] = gateway_ws_url;
  env["OLLAMA_URL"] = config.ollama_url;
  std::string models;
  // Model names are joined with ',' and no spaces; with no models, DAEMON_MODELS is empty.
  for (std::size_t i = 0; i < config.models.size(); ++i) {
    if (i > 0) models += ',';
    models += config.models[i];
  }
  env["DAEMON_MODELS"] = models;
  env["DAEMON_STAKE_VELM"] = daemon_stake_velm(config.stake_velm_decimal);
  env["DAEMON_AUTO_FAUCET"] = config.auto_faucet ? "true" : "false";
  if (!blank(config.electricity_wei)) env["DAEMON_ELECTRICITY_WEI"] = *config.electricity_wei;
  if (config.model_prices && !config.model_prices->empty()) {
    // The map keeps names in order; the writer escapes as JSON requires.
    util::Json prices = util::Json::object();
    for (const auto& [model, price] : *config.model_prices) prices[model] = price;
    env["DAEMON_MODEL_PRICES"] = util::json_text(prices);
  }
  if (config.bench_timeout_ms) env["DAEMON_BENCH_TIMEOUT_MS"] = std::to_string(*config.bench_timeout_ms);
  if (config.insecure_ws_allowed()) env["DAEMON_ALLOW_INSECURE_WS"] = "true";
  env["DAEMON_HOME"] = util::decode_utf8_lossy(daemon_home.string());
  env["DAEMON_KEYSTORE"] = util::decode_utf8_lossy((daemon_home / "keystore.json").string());
  // Each secret is written once into the buffer the map keeps (no temporary
  // holds it), so wiping the map's values wipes every copy made here.
  env["DAEMON_KEYSTORE_PASSWORD"] = std::string(secrets.keystore_password.view());
  // operator[] creates the empty string in place, and reserving first means the appends never
  // reallocate and leave a stray copy of the key behind.
  std::string& key = env["NODE_PRIVATE_KEY"];
  key.reserve(2 + secrets.node_key.size());
  key.append("0x").append(secrets.node_key.view());
  return env;
}

std::expected<void, std::string> check_ollama_reachable(const std::string& ollama_url) {
  OllamaProbe probe = ollama_version(ollama_url);
  if (probe.ok) return {};
  // The message names the URL and the Ollama site, and ends with the probe's own error, or 'no
  // response' when the probe gave none.
  return std::unexpected(fmt::format(
      "Ollama is not reachable at {} \u2014 start Ollama (or install it from {}), then start the node again. "
      "Details: {}",
      ollama_url, kOllamaSite, probe.error.value_or("no response")));
}

std::expected<void, std::string> check_node_funding(std::string_view node_address, std::string_view stake) {
  if (auto problem = crypto::parse_node_stake(node_address, stake)) return std::unexpected(*problem);
  return {};
}

std::expected<bool, std::string> start_node(const LaunchContext& context, NodeSupervisor& supervisor,
                                            NodeStartConfig config, EventChannel channel) {
  if (context.app_data_dir.empty()) return std::unexpected(std::string("unknown path"));
  LaunchDirs dirs{daemon_home_path(context.app_data_dir), resource_folder()};
  return launch_node(context, supervisor, std::move(config), std::move(channel), dirs);
}

std::expected<bool, std::string> launch_node(const LaunchContext& context, NodeSupervisor& supervisor,
                                             NodeStartConfig config, EventChannel channel, const LaunchDirs& dirs) {
  auto bundle = resolve_daemon_bundle(config.daemon_bundle_path, dirs.resource_dir);
  if (!bundle) return std::unexpected(bundle.error());
  auto runtime = resolve_node_runtime(config.node_path, dirs.resource_dir, read_path_variable(), *context.processes);
  if (!runtime) return std::unexpected(runtime.error());
  // A warning for this start's channel alone: not in the ring, not broadcast.
  warn_missing_package_json(*bundle, [&](const std::string& line) {
    if (channel) (void)channel(SidecarEvent::log(line).to_json());
  });

  // The password is made before the node key is read, so it exists even when the launch then fails
  // for lack of a wallet.
  auto password = ensure_keystore_password(*context.credentials);
  if (!password) return std::unexpected(password.error());

  auto stored_key = wallet::keyring_get(*context.credentials, wallet::kNodeKeyEntry);
  if (!stored_key) return std::unexpected("keyring read failed: " + stored_key.error().message());
  if (!*stored_key) return std::unexpected(std::string("no node wallet found - create a wallet first"));
  util::Secret node_key = std::move(**stored_key);
  std::optional<std::string> node_address;
  // A key that yields no signer leaves the address unset, and the funding check is then skipped
  // rather than failed.
  if (auto signer = crypto::signer_from_stored_key(util::trim(node_key.view()))) {
    node_address = signer->address_text();
  }

  // A set error code means the folder could not be made.
  if (auto made = util::make_private_folder(dirs.daemon_home)) {
    return std::unexpected("cannot create DAEMON_HOME: " + made.message());
  }

  auto network = resolve_network(context);
  if (!network) return std::unexpected(network.error());
  std::string ws_url = !blank(config.gateway_ws_url) ? std::string(util::trim(*config.gateway_ws_url))
                                                     : default_node_endpoint(context.default_gateway_url);

  auto env = daemon_env(network->name, ws_url, config, dirs.daemon_home, DaemonSecrets{*password, node_key});
  if (!env) return std::unexpected(env.error());
  // The start takes the map over and wipes it; this wipes it on the roads
  // that end before the start.
  util::WipeOnExit wipe_env(*env);

  // Checked after the map is built, so a failure here still goes through the wipe.
  if (auto reachable = check_ollama_reachable(config.ollama_url); !reachable) return std::unexpected(reachable.error());
  if (!network->from_environment && node_address) {
    if (auto funded = check_node_funding(*node_address, config.stake_velm_decimal); !funded) {
      return std::unexpected(funded.error());
    }
  }

  std::optional<std::filesystem::path> working_dir;
  // The daemon runs from its bundle's folder; a bare file name leaves the working directory unset.
  if (bundle->has_parent_path()) working_dir = bundle->parent_path();
  auto pid = supervisor.supervisor_start(DaemonLaunch{*runtime, *bundle, std::move(*env), working_dir,
                                                      std::move(node_address), std::move(channel)});
  if (!pid) return std::unexpected(pid.error());
  return true;
}

}  // namespace velmora::node_sidecar
