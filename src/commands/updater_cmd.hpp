#pragma once
// The update commands: `updater_check` asks whether a newer release is
// offered; `updater_install` checks again and, when one is, downloads,
// verifies and installs it, printing its progress on standard error, and
// restarts the program. Both run on the pool; every failure of the updater is
// an internal_error "updater failed: <text>".

#include "commands/dispatcher.hpp"

namespace velmora::app {
struct AppServices;
}

namespace velmora::commands {

CommandTable updater_commands();

/// Stops the provider node before the restart; its outcome is ignored.
void stop_node_before_restart(app::AppServices& services);

}  // namespace velmora::commands
