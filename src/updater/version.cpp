/*
 * Parses strict semantic versions and orders them by precedence. `parse_version` cuts off build
 * metadata at the first '+', then the pre-release at the first '-' of the rest. It checks that the
 * core is three numbers without leading zeros and keeps the pre-release identifiers as strings.
 * Build metadata is only validated, never stored, so it cannot affect the comparison.
 * `operator<=>` compares the numbers, ranks a version without pre-release higher, then compares
 * identifier by identifier.
 */
#include "updater/version.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace velmora::updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_digit); }

bool identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

/// A number without leading zeros that fits 64 bits.
std::optional<std::uint64_t> read_number(std::string_view text) {
  // "0" is accepted but "01" is refused; a value above 2^64-1 fails in `from_chars`.
  if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

/// Splits dot-separated identifiers; nullopt when one is empty or holds another character.
std::optional<std::vector<std::string_view>> identifiers(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    // An empty part, as in "1..2" or a trailing dot, makes the whole text invalid.
    if (part.empty() || !std::all_of(part.begin(), part.end(), identifier_char)) return std::nullopt;
    parts.push_back(part);
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

/// Numeric identifiers compare as numbers and rank below alphanumeric ones,
/// which compare as ASCII text.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool a_number = all_digits(a), b_number = all_digits(b);
  if (a_number && b_number) {
    // No leading zeros, so the longer number is the larger.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // Mixed kinds: "2" ranks below "alpha" whatever the digits are.
  if (a_number != b_number) return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release ranks below the release itself.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  // When the shared identifiers are equal, the longer list ranks higher: 1.0.0-alpha is below
  // 1.0.0-alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

std::expected<Version, std::string> parse_version(std::string_view text) {
  auto fail = [] { return std::unexpected(std::string("not a semantic version (major.minor.patch)")); };
  std::string_view core = text;
  std::optional<std::string_view> pre, build;
  // '+' is split first, so in "1.0.0-rc.1+build-5" the '-' inside the build metadata is not taken
  // for the pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
  }
  // Only the first '-' splits, so "1.0.0-rc-1" has the single pre-release identifier "rc-1".
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
  }
  auto numbers = identifiers(core);
  if (!numbers || numbers->size() != 3) return fail();
  Version version;
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto number = read_number((*numbers)[i]);
    if (!number) return fail();
    *fields[i] = *number;
  }
  if (pre) {
    auto parts = identifiers(*pre);
    if (!parts) return fail();
    for (std::string_view part : *parts) {
      // A numeric identifier such as "01" is refused, while "01a" is not numeric and is kept.
      if (all_digits(part) && part.size() > 1 && part.front() == '0') return fail();
      version.pre_release.emplace_back(part);
    }
  }
  if (build && !identifiers(*build)) return fail();
  return version;
}

}  // namespace velmora::updater
