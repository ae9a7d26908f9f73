#include "crypto/random.hpp"

#include <sodium.h>

namespace velmora::crypto {

std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out) {
  // libsodium reads getrandom(2), falling back to /dev/urandom on old kernels.
  static const int ready = sodium_init();
  if (ready < 0) return std::unexpected(std::string("the system's random source could not be opened"));
  randombytes_buf(out.data(), out.size());
  return {};
}

}  // namespace velmora::crypto
