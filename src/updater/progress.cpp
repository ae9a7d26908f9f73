/*
 * Counts the bytes of one download and gives a progress line each time the whole MiB received
 * reach the threshold, which then moves 2 MiB past that count.
 */
#include "updater/progress.hpp"

#include <fmt/format.h>

namespace velmora::updater {

std::optional<std::string> DownloadProgress::add(std::uint64_t chunk, std::optional<std::uint64_t> total,
                                                 std::string_view version) {
  received += chunk;
  std::uint64_t done = received / kMiB;
  if (done < next) return std::nullopt;
  // A 5 MiB chunk at the start gives done 5, a line, and a next threshold of 7.
  next = done + 2;
  return fmt::format("velmora updater: downloading v{} {} MiB / {} MiB", version, done, total.value_or(0) / kMiB);
}

}  // namespace velmora::updater
