#pragma once
// Reading what a Node.js runtime prints for `--version`, and the oldest
// runtime the daemon runs on.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::node_sidecar {

struct NodeVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const NodeVersion&) const = default;
};

/// The daemon needs Node.js 22.13 or newer; the patch number never counts.
struct MinimumNodeVersion {
  std::uint64_t major, minor;
};
inline constexpr MinimumNodeVersion kMinNodeVersion{22, 13};

/// "22.13".
std::string min_node_version_text();

/// The number that `piece` begins with: its leading ASCII digits, read as a
/// decimal number; nothing when there are none or they do not fit in 64 bits
/// ("0-rc1" gives 0, "x" and "-1" nothing).
std::optional<std::uint64_t> parse_version_component(std::string_view piece);

/// The version in a runtime's output: trimmed, one leading "v" or "V" dropped,
/// then the first three "."-separated pieces as major, minor and patch (more
/// pieces are ignored). Nothing when there are fewer than three pieces or one
/// of them does not begin with a number.
std::optional<NodeVersion> parse_node_version(std::string_view output);

/// major > 22, or major 22 and minor at least 13.
bool meets_min_node_version(const NodeVersion& version);

}  // namespace velmora::node_sidecar
