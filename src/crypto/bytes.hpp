#pragma once
// Fixed-size byte values of the crypto module, and a zeroing buffer for
// private key bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace velmora::crypto {

using Hash32 = std::array<std::uint8_t, 32>;
using Address = std::array<std::uint8_t, 20>;
using ByteView = std::span<const std::uint8_t>;

/// N secret bytes, overwritten with zeros when released, replaced or moved
/// from. It has no formatting or stream operators, so it never reaches a log.
template <std::size_t N>
class SecretBytes {
 public:
  SecretBytes() { bytes_.fill(0); }
  SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
  SecretBytes(SecretBytes&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }
  SecretBytes& operator=(const SecretBytes& other) {
    bytes_ = other.bytes_;
    return *this;
  }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      other.wipe();
    }
    return *this;
  }
  ~SecretBytes() { wipe(); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  ByteView view() const { return {bytes_.data(), N}; }

 private:
  // explicit_bzero cannot be optimised away as a dead store.
  void wipe() noexcept { explicit_bzero(bytes_.data(), N); }
  std::array<std::uint8_t, N> bytes_;
};

}  // namespace velmora::crypto
