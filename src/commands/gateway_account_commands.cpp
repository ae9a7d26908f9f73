#include "commands/gateway_commands.hpp"

namespace velmora::commands {

CommandTable gateway_account_commands() { return {}; }

}  // namespace velmora::commands
