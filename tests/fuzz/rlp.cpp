// RLP as a node or a peer could hand it over. The decoder is strict: every
// value it accepts has one encoding, so what decodes re-encodes to the input.

#include <algorithm>

#include "crypto/rlp.hpp"
#include "fuzz_input.hpp"

using namespace velmora::crypto;

namespace {

void integers(const rlp::Item& item, std::size_t depth) {
  if (!item.is_list) {
    if (auto value = rlp::to_uint(item)) {
      rlp::Encoder encoder;
      encoder.add_uint(*value);
      velmora::fuzz::require(encoder.bytes() == rlp::encode(item));
    }
    return;
  }
  if (depth > rlp::kMaxDepth) return;
  for (const auto& child : item.items) integers(child, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteView input(data, size);
  auto item = rlp::decode(input);
  if (!item) return 0;
  auto encoded = rlp::encode(*item);
  velmora::fuzz::require(encoded.size() == size && std::equal(encoded.begin(), encoded.end(), data));
  integers(*item, 0);
  return 0;
}
