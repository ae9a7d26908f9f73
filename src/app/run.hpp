#pragma once
#include <functional>
#include <span>

#include "commands/dispatcher.hpp"
#include "shell/shell.hpp"

namespace velmora::app {

/// Extension points for developer probes; the program passes none.
struct RunHooks {
  commands::CommandTable extra_commands;
  std::function<void(shell::Shell&, AppServices&)> on_built;
  /// Observes each run event after the program has handled it.
  std::function<void(shell::RunEvent)> on_run_event;
  /// What start-up is told besides the compiled-in configuration.
  StartupOptions startup_options;
};

/// Starts the program and runs it until an exit request; never returns.
[[noreturn]] void run(const RunHooks& hooks = {});

/// Prints "<text>: <detail>" on stderr and ends the process with status 101.
[[noreturn]] void fatal(std::string_view text, std::string_view detail);

}  // namespace velmora::app
