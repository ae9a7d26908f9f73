#include "node_sidecar/settings.hpp"

#include <system_error>

#include <fmt/format.h>

#include "gateway/record.hpp"
#include "platform/files.hpp"

namespace velmora::node_sidecar {
namespace {

/// The record's member names, in declaration order.
struct MemberNames {
  std::vector<std::string_view> names;
  template <class T>
  void operator()(std::string_view name, T&) {
    names.push_back(name);
  }
};

}  // namespace

std::expected<NodeStartConfig, std::string> read_node_start_config(const util::Json& value) {
  return gateway::decode_record<NodeStartConfig>(value);
}

std::expected<NodeStartConfig, std::string> parse_node_start_config(std::string_view text) {
  auto value = util::parse_json_without_bom(text);
  if (!value) return std::unexpected(value.error());
  // The parsed value keeps only the last of a repeated member; the text still
  // has both. Unknown members may repeat, as they are never read.
  NodeStartConfig probe;
  MemberNames known;
  probe.members(known);
  if (auto repeated = util::repeated_top_level_member(text, known.names)) {
    return std::unexpected(fmt::format("duplicate field `{}`", *repeated));
  }
  return read_node_start_config(*value);
}

std::filesystem::path program_folder(const std::filesystem::path& app_data_dir) {
  return app_data_dir / "velmora-desktop";
}

std::filesystem::path node_config_path(const std::filesystem::path& app_data_dir) {
  return program_folder(app_data_dir) / "node-config.json";
}

std::filesystem::path daemon_home_path(const std::filesystem::path& app_data_dir) {
  return program_folder(app_data_dir) / "node-daemon";
}

std::string node_config_text(const util::Json& config) {
  return util::sorted_keys(config).dump(2, ' ', false, util::Json::error_handler_t::replace);
}

std::expected<util::Json, std::string> load_node_config(const std::filesystem::path& file) {
  auto bytes = platform::read_file(file);
  if (!bytes) return std::unexpected("failed to read node config: " + bytes.error());
  if (!*bytes) return util::Json(nullptr);
  auto value = util::parse_json_without_bom(**bytes);
  if (!value) return std::unexpected("stored node config is corrupt: " + value.error());
  return util::sorted_keys(*value);
}

std::expected<void, std::string> save_node_config(const std::filesystem::path& file, const util::Json& config) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return std::unexpected("cannot create config dir: " + error.message());
  if (auto written = platform::replace_file(file, node_config_text(config)); !written) {
    return std::unexpected("failed to write node config: " + written.error());
  }
  return {};
}

}  // namespace velmora::node_sidecar
