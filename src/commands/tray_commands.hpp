#pragma once
// `tray_recent_alerts`: the alerts the tray let through, oldest first.

#include "commands/dispatcher.hpp"

namespace velmora::commands {

CommandTable tray_commands();

/// Sync. Replies {"alerts": [{ts, title, body, rule}, …]}; the list is empty
/// before any alert and where no tray was built (the headless runner). Never rejects.
void tray_recent_alerts(Invocation& inv);

}  // namespace velmora::commands
