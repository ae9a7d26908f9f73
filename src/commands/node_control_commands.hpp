#pragma once
// The node commands that drive the daemon: start, status, log tail, stop.
// Like every `node_` command they reject with a plain message text.

#include "commands/dispatcher.hpp"
#include "node_sidecar/launch.hpp"

namespace velmora::commands {

CommandTable node_control_commands();

/// What a launch takes from the program's services.
node_sidecar::LaunchContext launch_context(app::AppServices& services);

}  // namespace velmora::commands
