#include "commands/dispatcher.hpp"

#include <array>
#include <cstring>
#include <exception>

#include "commands/smoke.hpp"
#include "gateway/error.hpp"
#include "util/runtime.hpp"

namespace velmora::commands {
namespace {

constexpr std::array kCommands{
    CommandSpec{"smoke_ready", Mode::Sync, &smoke_ready},
};

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* find_command(std::string_view name, std::span<const CommandSpec> table) {
  for (const CommandSpec& spec : table) {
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

void run_entry(const CommandSpec& spec, Invocation& inv) noexcept {
  try {
    spec.entry(inv);
  } catch (const std::exception& e) {
    inv.reject(to_command_error(GatewayError::internal(std::string(spec.name) + " failed: " + e.what())).serialize());
  } catch (...) {
    inv.reject(to_command_error(GatewayError::internal(std::string(spec.name) + " failed")).serialize());
  }
}

bool dispatch_command(std::string_view name, Call&& call, std::span<const CommandSpec> extra) {
  const CommandSpec* spec = find_command(name, command_table());
  if (spec == nullptr) spec = find_command(name, extra);
  if (spec == nullptr) return false;

  Invocation inv(spec->name, std::move(call.args), std::move(call.window), std::move(call.resolver),
                 std::move(call.channels));
  if (spec->mode == Mode::Sync) {
    run_entry(*spec, inv);
  } else {
    runtime::spawn([spec, inv = std::make_shared<Invocation>(std::move(inv))] { run_entry(*spec, *inv); });
  }
  return true;
}

}  // namespace velmora::commands
