#pragma once
// The command table (the program's whole IPC surface) and the dispatcher.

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

/// The program's commands.
std::span<const CommandSpec> command_table();

/// Exact, case-sensitive lookup; allocates nothing.
const CommandSpec* find_command(std::string_view name, std::span<const CommandSpec> table);

/// Everything about one call except its name.
struct Call {
  json args;
  std::string window;
  std::shared_ptr<Resolver> resolver;
  std::shared_ptr<ChannelSink> channels;
};

/// Routes a call by name: sync commands run here, async ones are spawned as
/// tasks. Returns false (and leaves the call unanswered) for an unknown name;
/// `extra` is a second table consulted after the program's own.
bool dispatch_command(std::string_view name, Call&& call, std::span<const CommandSpec> extra = {});

/// Runs a command entry, turning an escaped exception into an internal_error rejection.
void run_entry(const CommandSpec& spec, Invocation& inv) noexcept;

/// The rejection text for an unknown command.
std::string not_found_text(std::string_view name);

}  // namespace velmora::commands
