#include "commands/gateway_commands.hpp"

namespace velmora::commands {

CommandTable gateway_read_commands() { return {}; }

}  // namespace velmora::commands
