#pragma once
// The command table (the program's whole IPC surface) and the dispatcher.
// The shell's facilities (`plugin:<facility>|<command>`) are rows of a second
// table of the same shape, run by the same `run_command`.
//
// Threads: a Sync entry runs inside the dispatch, on the calling (main) thread,
// and must only touch small local state. An Async entry runs as a task on the
// elastic pool (util/runtime.hpp) and owns its invocation: it may block on
// I/O with its own time limits, or move the invocation on and answer later,
// from any thread.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "commands/invocation.hpp"

namespace velmora::commands {

enum class Mode : std::uint8_t { Sync, Async };

using Entry = void (*)(Invocation&);

struct CommandSpec {
  std::string_view name;
  Mode mode;
  Entry entry;
  /// The command reads a `channel` argument (the headless runner makes one for it).
  bool takes_channel = false;
};

using CommandTable = std::span<const CommandSpec>;

/// The program's commands.
CommandTable command_table();

/// Exact, case-sensitive lookup; allocates nothing.
const CommandSpec* find_command(std::string_view name, CommandTable table);

/// Runs a row with a call: a Sync row here, an Async row as a pool task. The
/// entry's escaped exception becomes a rejection naming the command and the
/// exception's type; an entry that leaves its invocation unanswered rejects
/// with the "ended without a reply" text.
void run_command(const CommandSpec& spec, Call&& call);

/// Routes a call by name through the program's table, then `extra`. Returns
/// false (and leaves the call unanswered) for an unknown name.
bool dispatch_command(std::string_view name, Call&& call, CommandTable extra = {});

/// The rejection text for an unknown command.
std::string not_found_text(std::string_view name);

}  // namespace velmora::commands
