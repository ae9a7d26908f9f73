#pragma once
// The download progress lines of the install command: one line each time at
// least 2 further MiB have arrived, none at the start or the end.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::updater {

inline constexpr std::uint64_t kMiB = 1024 * 1024;

/// The counters of one download.
struct DownloadProgress {
  /// Bytes received so far.
  std::uint64_t received = 0;
  /// The next threshold, in whole MiB.
  std::uint64_t next = 2;

  /// Counts a chunk; gives the line to print (without its line end) when a
  /// threshold is reached: "velmora updater: downloading v{version} {done} MiB /
  /// {total} MiB", {total} being 0 when no length was announced.
  std::optional<std::string> add(std::uint64_t chunk, std::optional<std::uint64_t> total, std::string_view version);
};

}  // namespace velmora::updater
