#pragma once
// What the wallet tests sign and stamp with: a well-known key, the moment
// their clocks show, and the unpadded base64url that session tokens are
// written in.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "doubles.hpp"

namespace velmora::testing {

// A well-known test key; never a real wallet.
inline constexpr std::string_view kKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
// 2026-01-02T03:04:05Z.
inline constexpr std::int64_t kNow = 1767323045;

/// A clock stopped `extra` after the given second since the epoch.
inline ManualClock clock_at(std::int64_t seconds, std::chrono::nanoseconds extra = {}) {
  return ManualClock(std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(seconds) + extra)));
}

inline std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(buffer >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 63]);
  return out;
}

}  // namespace velmora::testing
