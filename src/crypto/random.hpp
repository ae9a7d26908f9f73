#pragma once
// Bytes from the operating system's secure random source.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace velmora::crypto {

/// Fills `out`; fails only when the random source cannot be set up.
std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out);

}  // namespace velmora::crypto
