#pragma once
// The shell's facility commands (`plugin:<facility>|<command>`) that exist in
// this build: rows of the same shape as the program's commands. A granted
// command of a facility that is not here answers "not found".

#include "commands/dispatcher.hpp"

namespace velmora::shell {

commands::CommandTable facility_table();

}  // namespace velmora::shell
