/*
 * Merges every area's command rows into one table, finds a command by exact name, and runs its
 * entry either on the calling thread or on a spawned task according to its mode. Any exception
 * from an entry becomes a rejection naming only the command and the exception type. Dispatch looks
 * in the built-in table first and the extra table second, so a built-in name shadows an extra one.
 */
#include "commands/dispatcher.hpp"

#include <array>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "commands/account_commands.hpp"
#include "commands/capture_cmd.hpp"
#include "commands/chain_commands.hpp"
#include "commands/gateway_commands.hpp"
#include "commands/health_cmd.hpp"
#include "commands/node_commands.hpp"
#include "commands/node_control_commands.hpp"
#include "commands/smoke.hpp"
#include "commands/tray_commands.hpp"
#include "commands/updater_cmd.hpp"
#include "commands/wallet_commands.hpp"
#include "gateway/error.hpp"
#include "util/runtime.hpp"

namespace velmora::commands {
namespace {

void run_entry(const CommandSpec& spec, Invocation& inv) noexcept {
  try {
    spec.entry(inv);
  } catch (...) {
    // Only the type: an exception's text can quote its input, which may be a secret.
    std::string text = fmt::format("{} failed: {}", spec.name, runtime::current_exception_type());
    // Plugin commands reject with plain text; all others reject with a serialized internal command
    // error.
    if (spec.name.starts_with("plugin:")) {
      inv.reject(std::move(text));
    } else {
      inv.reject(json(to_command_error(GatewayError::internal(std::move(text))).serialize()));
    }
  }
}

}  // namespace

CommandTable command_table() {
  // Built once: each area of commands keeps its rows beside its entries.
  static const std::vector<CommandSpec> table = [] {
    std::vector<CommandSpec> all;
    for (CommandTable area : {wallet_commands(), account_commands(), health_commands(), capture_commands(),
                                smoke_commands(), gateway_read_commands(), gateway_account_commands(),
                                gateway_stream_commands(), chain_commands(), node_commands(), node_control_commands(),
                                updater_commands(), tray_commands()}) {
      all.insert(all.end(), area.begin(), area.end());
    }
    return all;
  }();
  return table;
}

const CommandSpec* find_command(std::string_view name, CommandTable table) {
  for (const CommandSpec& spec : table) {
    // Exact, case-sensitive byte comparison; the first matching row wins if a name appears twice.
    if (spec.name.size() == name.size() && std::memcmp(spec.name.data(), name.data(), name.size()) == 0) {
      return &spec;
    }
  }
  return nullptr;
}

std::string not_found_text(std::string_view name) {
  std::string text = "Command ";
  text += name;
  text += " not found";
  return text;
}

void run_command(const CommandSpec& spec, Call&& call) {
  Invocation inv(spec.name, std::move(call));
  if (spec.mode == Mode::Sync) {
    run_entry(spec, inv);
    return;
  }
  // The spec is captured by reference, so its table must stay alive until the task runs; the
  // static table does, and an extra table must as well.
  runtime::spawn([&spec, inv = std::move(inv)]() mutable { run_entry(spec, inv); });
}

// On an unknown name it returns false and leaves call unconsumed, so the caller can still answer
// it, for example with not_found_text.
bool dispatch_command(std::string_view name, Call&& call, CommandTable extra) {
  const CommandSpec* spec = find_command(name, command_table());
  if (spec == nullptr) spec = find_command(name, extra);
  if (spec == nullptr) return false;
  run_command(*spec, std::move(call));
  return true;
}

}  // namespace velmora::commands
