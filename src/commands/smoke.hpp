#pragma once
#include <chrono>
#include <string>

#include "commands/dispatcher.hpp"
#include "commands/invocation.hpp"

namespace velmora::commands {

/// Writes the Unix time in milliseconds to the marker file and returns it, or
/// null when there is no marker path, the clock reads before 1970 or the write fails.
json smoke_ready_at(const char* marker_path, std::chrono::system_clock::time_point now);

/// `smoke_ready`: lets an outside harness learn that the console has come up.
void smoke_ready(Invocation& inv);

/// The row of `smoke_ready`.
CommandTable smoke_commands();

}  // namespace velmora::commands
