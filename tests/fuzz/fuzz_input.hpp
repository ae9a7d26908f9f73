#pragma once
// What the fuzz targets share: the input taken apart from its front (a
// selector byte, then parts cut at a separator), and the check that stops a
// run when an invariant does not hold.
//
// Seeds are readable files: a selector is read as an offset from '0', so a
// seed starting with "2" picks the third road of its target.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmora::fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  /// The first byte (0 when there is none), removed.
  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }

  /// One of `count` roads, from the first byte read as an offset from '0'.
  unsigned select(unsigned count) { return static_cast<std::uint8_t>(byte() - '0') % count; }

  /// The text before the first `separator` (everything when there is none),
  /// removed together with the separator.
  std::string_view until(char separator) {
    auto at = rest_.find(separator);
    std::string_view part = rest_.substr(0, at);
    rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + 1);
    return part;
  }

  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

/// Ends the run when an invariant fails; libFuzzer then keeps the input.
inline void require(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace velmora::fuzz
