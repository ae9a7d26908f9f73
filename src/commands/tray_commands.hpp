#pragma once
// `tray_recent_alerts`: the alerts the tray let through, oldest first; and
// the tray's start of the node from the saved settings.

#include <expected>
#include <string>

#include "commands/dispatcher.hpp"

namespace velmora::commands {

CommandTable tray_commands();

/// Sync. Replies {"alerts": [{ts, title, body, rule}, …]}; the list is empty
/// before any alert and where no tray was built (the headless runner). Never rejects.
void tray_recent_alerts(Invocation& inv);

/// Start Node of the tray: reads `node-config.json` strictly, sets the
/// default node endpoint when `gatewayWsUrl` is absent or null, and launches
/// the node with a channel that discards every event (the tray follows the
/// node through the supervisor's broadcast). Blocks until the daemon is
/// launched or the launch failed. Errors: "no usable saved node config: {e}",
/// "saved node config is invalid: {e}", "node start task failed: {e}", or
/// the launch's own text.
std::expected<void, std::string> start_node_from_tray(app::AppServices& services);

}  // namespace velmora::commands
