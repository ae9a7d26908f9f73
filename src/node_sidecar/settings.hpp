#pragma once
// The operator's node settings: the record a launch reads (`NodeStartConfig`)
// and the settings file the console keeps them in.
//
// The file holds whatever JSON the console saved, normally a NodeStartConfig
// object; reading and saving it never looks inside. Only a launch reads the
// record, from the `config` argument of a start or from the saved file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace velmora::node_sidecar {

/// The node settings, read by the record reader's rules (gateway/record.hpp):
/// members by exact name, unknown names ignored, absent or null optional
/// members not set, null refused for the four required ones. Nothing is
/// trimmed or range-checked here: blank texts, an empty `models` list and an
/// empty `modelPrices` map are left for the launch to judge.
struct NodeStartConfig {
  /// A bundle file, or a folder to search; unset or blank: the shipped bundle.
  std::optional<std::string> daemon_bundle_path;
  /// The Node.js runtime; unset or blank: the shipped one, else a PATH search.
  std::optional<std::string> node_path;
  std::optional<std::string> gateway_ws_url;
  std::string ollama_url;
  std::vector<std::string> models;
  std::string stake_velm_decimal;
  bool auto_faucet = false;
  std::optional<std::string> electricity_wei;
  /// Model name to price per token in wei, kept in name order.
  std::optional<std::map<std::string, std::string>> model_prices;
  std::optional<std::uint64_t> bench_timeout_ms;
  /// Only true lets the daemon use an unencrypted endpoint; false is as unset.
  std::optional<bool> allow_insecure_ws;

  static constexpr std::string_view kRecordName = "NodeStartConfig";
  template <class V>
  void members(V& v) {
    v("daemonBundlePath", daemon_bundle_path);
    v("nodePath", node_path);
    v("gatewayWsUrl", gateway_ws_url);
    v("ollamaUrl", ollama_url);
    v("models", models);
    v("stakeVelmDecimal", stake_velm_decimal);
    v("autoFaucet", auto_faucet);
    v("electricityWei", electricity_wei);
    v("modelPrices", model_prices);
    v("benchTimeoutMs", bench_timeout_ms);
    v("allowInsecureWs", allow_insecure_ws);
  }

  bool insecure_ws_allowed() const { return allow_insecure_ws.value_or(false); }
};

/// Reads the record from a parsed value (a command's `config` argument). The
/// error is the reader's text naming the member ("missing field `autoFaucet`").
/// An array holds the members in declaration order, all eleven or the first
/// ten (`allowInsecureWs` then unset).
std::expected<NodeStartConfig, std::string> read_node_start_config(const util::Json& value);

/// Reads the record from JSON text (the saved file), strictly: only
/// whitespace may follow the value, a byte-order mark is not JSON, and a
/// member given twice is refused ("duplicate field `models`"). Every error
/// ends with where it was found, " (line L, column C)": a missing member at
/// the closing brace, a wrong one where its value starts.
std::expected<NodeStartConfig, std::string> parse_node_start_config(std::string_view text);

/// The program's own folder inside its data folder: `velmora-desktop`. The
/// settings file and the daemon's home lie side by side in it.
std::filesystem::path program_folder(const std::filesystem::path& app_data_dir);
/// `<data folder>/velmora-desktop/node-config.json`.
std::filesystem::path node_config_path(const std::filesystem::path& app_data_dir);
/// `<data folder>/velmora-desktop/node-daemon`.
std::filesystem::path daemon_home_path(const std::filesystem::path& app_data_dir);

/// The file's bytes for a value: object members sorted by name at every
/// level, each member and element on a line of its own indented by two spaces
/// per level, empty objects and arrays as {} and [], no final line break.
std::string node_config_text(const util::Json& config);

/// The stored value with its object members sorted, or null when there is no
/// file. Errors: "failed to read node config: {e}", "stored node config is
/// corrupt: {e}".
std::expected<util::Json, std::string> load_node_config(const std::filesystem::path& file);

/// Creates the file's folder (and those above it) and replaces the file with
/// `node_config_text(config)` in one step. Errors: "cannot create config dir:
/// {e}", "failed to write node config: {e}"; a folder made before a failed
/// write stays.
std::expected<void, std::string> save_node_config(const std::filesystem::path& file, const util::Json& config);

}  // namespace velmora::node_sidecar
