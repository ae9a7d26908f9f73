#include "commands/tray_commands.hpp"

#include <array>

#include "app/services.hpp"
#include "tray/alerts.hpp"

namespace velmora::commands {
namespace {

constexpr std::array kTrayCommands{
    CommandSpec{"tray_recent_alerts", Mode::Sync, &tray_recent_alerts},
};

}  // namespace

void tray_recent_alerts(Invocation& inv) {
  inv.resolve(tray::recent_alerts_reply(inv.services().states.alert_history.get()));
}

CommandTable tray_commands() { return kTrayCommands; }

}  // namespace velmora::commands
