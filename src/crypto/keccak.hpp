#pragma once
// Keccak-256 as Ethereum uses it: the original Keccak padding (0x01), which
// differs from the standardised SHA3-256 (0x06) and so gives other digests.

#include <string_view>

#include "crypto/bytes.hpp"

namespace velmora::crypto {

Hash32 keccak256(ByteView bytes);
Hash32 keccak256(std::string_view bytes);

}  // namespace velmora::crypto
