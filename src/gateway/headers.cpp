/*
 * Looks up response headers by name with a linear scan in arrival order, comparing names without
 * regard to ASCII case.
 */
#include "gateway/headers.hpp"

#include <algorithm>

namespace velmora::gateway {
namespace {

// Only A to Z are folded, other bytes must match exactly, and names of different lengths never
// match.
bool same_name(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

// The view points into the map and stays valid only while that entry lives.
std::optional<std::string_view> first_header(const HeaderMap& headers, std::string_view lower_name) {
  for (const auto& [name, value] : headers) {
    if (same_name(name, lower_name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string_view> header_values(const HeaderMap& headers, std::string_view lower_name) {
  std::vector<std::string_view> values;
  for (const auto& [name, value] : headers) {
    if (same_name(name, lower_name)) values.push_back(value);
  }
  return values;
}

}  // namespace velmora::gateway
