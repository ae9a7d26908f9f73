#pragma once
#include <functional>
#include <span>

#include "commands/dispatcher.hpp"
#include "shell/shell.hpp"

namespace velmora::app {

/// Extension points for developer probes; the program passes none.
struct RunHooks {
  std::span<const commands::CommandSpec> extra_commands;
  std::function<void(shell::Shell&)> on_built;
  /// Observes each run event after the program has handled it.
  std::function<void(shell::RunEvent)> on_run_event;
};

/// Starts the program and runs it until an exit request; never returns.
[[noreturn]] void run(const RunHooks& hooks = {});

}  // namespace velmora::app
