/*
 * Answers `smoke_ready` by writing the current time to a marker file named by an environment
 * variable, so something outside the program can see that the console has come up.
 */
#include "commands/smoke.hpp"

#include <array>
#include <cstdlib>
#include <fstream>

#include "commands/dispatcher.hpp"

namespace velmora::commands {

json smoke_ready_at(const char* marker_path, std::chrono::system_clock::time_point now) {
  if (marker_path == nullptr) return nullptr;
  auto since_epoch = now.time_since_epoch();
  if (since_epoch < std::chrono::system_clock::duration::zero()) return nullptr;
  // For example, a clock 1.5 s after the epoch gives 1500, which is written as the four digits
  // "1500" with no newline, replacing any earlier content.
  auto millis = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());

  std::string digits = std::to_string(millis);
  std::ofstream out(marker_path, std::ios::binary | std::ios::trunc);
  if (!out) return nullptr;
  out.write(digits.data(), static_cast<std::streamsize>(digits.size()));
  out.close();
  // Checked again after close, which flushes, so a failed write also gives null.
  if (!out) return nullptr;
  return millis;
}

void smoke_ready(Invocation& inv) {
  inv.resolve(smoke_ready_at(std::getenv("VELMORA_SMOKE_MARKER"), std::chrono::system_clock::now()));
}

namespace {

constexpr std::array kRows{
    CommandSpec{"smoke_ready", Mode::Sync, &smoke_ready},
};

}  // namespace

CommandTable smoke_commands() { return kRows; }

}  // namespace velmora::commands
