/*
 * Reads what a Node.js runtime prints for its version and checks it against the minimum.
 * parse_node_version trims the text, drops one "v", then reads three dot-separated pieces with
 * parse_version_component; meets_min_node_version compares only major and minor.
 */
#include "node_sidecar/version.hpp"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "util/text.hpp"

namespace velmora::node_sidecar {

std::string min_node_version_text() { return fmt::format("{}.{}", kMinNodeVersion.major, kMinNodeVersion.minor); }

std::optional<std::uint64_t> parse_version_component(std::string_view piece) {
  std::size_t digits = 0;
  while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  std::uint64_t value = 0;
  // from_chars reports result_out_of_range when the digits exceed 64 bits, for example twenty-one
  // nines, and that piece then gives nothing.
  auto [end, error] = std::from_chars(piece.data(), piece.data() + digits, value);
  if (error != std::errc() || end != piece.data() + digits) return std::nullopt;
  return value;
}

std::optional<NodeVersion> parse_node_version(std::string_view output) {
  std::string_view text = util::trim(output);
  if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
  std::array<std::uint64_t, 3> numbers{};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    // Fewer than three pieces: the text ran out before this one.
    if (i > 0) {
      auto dot = text.find('.');
      if (dot == std::string_view::npos) return std::nullopt;
      text.remove_prefix(dot + 1);
    }
    // Each piece ends at the next dot or at the end of the text, so "22.13.0-rc1" reads 22, 13 and
    // 0, while "22.13" fails when no dot is found for the third piece.
    auto number = parse_version_component(text.substr(0, text.find('.')));
    if (!number) return std::nullopt;
    numbers[i] = *number;
  }
  return NodeVersion{numbers[0], numbers[1], numbers[2]};
}

bool meets_min_node_version(const NodeVersion& version) {
  return version.major > kMinNodeVersion.major ||
         (version.major == kMinNodeVersion.major && version.minor >= kMinNodeVersion.minor);
}

}  // namespace velmora::node_sidecar
