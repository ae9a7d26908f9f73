#include "commands/tray_commands.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <system_error>

#include "app/config.hpp"
#include "app/services.hpp"
#include "commands/node_control_commands.hpp"
#include "node_sidecar/launch.hpp"
#include "node_sidecar/settings.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "tray/alerts.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace velmora::commands {
namespace {

/// Where the program's own channels go when nobody reads them.
class DiscardingSink final : public ChannelSink {
 public:
  void push(std::uint32_t, json) override {}
};

/// The program numbers the channels it creates itself from its own counter.
std::uint32_t fresh_channel_id() {
  static std::atomic<std::uint32_t> counter{0};
  return ++counter;
}

std::expected<std::string, std::string> read_saved_settings(const std::filesystem::path& file) {
  auto bytes = platform::read_file(file);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory).message());
  if (!util::is_valid_utf8(**bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(**bytes);
}

constexpr std::array kTrayCommands{
    CommandSpec{"tray_recent_alerts", Mode::Sync, &tray_recent_alerts},
};

}  // namespace

void tray_recent_alerts(Invocation& inv) {
  inv.resolve(tray::recent_alerts_reply(inv.services().states.alert_history.get()));
}

CommandTable tray_commands() { return kTrayCommands; }

std::expected<void, std::string> start_node_from_tray(app::AppServices& services) {
  std::shared_ptr<node_sidecar::NodeSupervisor> supervisor = services.states.node->supervisor;
  std::filesystem::path file = node_sidecar::node_config_path(platform::app_data_dir(app::kIdentifier));
  auto text = read_saved_settings(file);
  if (!text) return std::unexpected("no usable saved node config: " + text.error());
  auto config = node_sidecar::parse_node_start_config(*text);
  if (!config) return std::unexpected("saved node config is invalid: " + config.error());
  node_sidecar::LaunchContext context = launch_context(services);
  // A string, even a blank one, goes to the launch as it is.
  if (!config->gateway_ws_url) config->gateway_ws_url = node_sidecar::default_node_endpoint(context.default_gateway_url);

  auto channel = std::make_shared<Channel>(fresh_channel_id(), std::make_shared<DiscardingSink>());
  node_sidecar::EventChannel discard = [channel](json message) -> std::expected<void, std::string> {
    (void)channel->send(std::move(message));
    return {};
  };
  // This runs on a pool thread of its own (the pool grows), so the launch's
  // blocking waits hold up nothing else.
  std::expected<bool, std::string> started = false;
  try {
    started = node_sidecar::start_node(context, *supervisor, std::move(*config), std::move(discard));
  } catch (...) {
    return std::unexpected("node start task failed: " + runtime::current_exception_type());
  }
  if (!started) return std::unexpected(started.error());
  return {};
}

}  // namespace velmora::commands
