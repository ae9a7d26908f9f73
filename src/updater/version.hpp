#pragma once
// Semantic versions (major.minor.patch, an optional pre-release after '-',
// optional build metadata after '+'), compared by precedence: numbers first,
// then a pre-release below its release; build metadata plays no part.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  /// The dot-separated identifiers after '-'; empty for a release.
  std::vector<std::string> pre_release;

  /// Precedence: equal when only the build metadata differs.
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

/// Reads a version in the strict form: no 'v' prefix, no white space, no
/// leading zeros in numbers, identifiers of ASCII letters, digits and '-'.
std::expected<Version, std::string> parse_version(std::string_view text);

}  // namespace velmora::updater
