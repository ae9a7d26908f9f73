#pragma once
// RLP, Ethereum's serialisation of nested byte strings: what transactions are
// signed and broadcast in. Unsigned integers are their minimal big-endian
// bytes (zero is the empty string), so every value has exactly one encoding.
//
// The encoder appends to one buffer and never allocates beyond it. The
// decoder is strict, as the consensus rules are: a second spelling of the
// same value (a single byte below 0x80 wrapped as a string, a long form for a
// short length, a length with a leading zero byte) or bytes after the item
// are refused, so a decoded value always re-encodes to the input. Errors are
// texts that name the byte offset of the fault.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "crypto/amount.hpp"
#include "crypto/bytes.hpp"

namespace velmora::crypto::rlp {

/// Writes items one after the other into a buffer. A list is opened with
/// `begin_list`, filled with items (lists included), and closed with
/// `end_list` given the mark `begin_list` returned; its length prefix is then
/// put in front of its items.
class Encoder {
 public:
  /// Appends to `buffer` (its bytes are kept; reserve capacity in it to
  /// avoid growing).
  explicit Encoder(std::vector<std::uint8_t> buffer = {}) : out_(std::move(buffer)) {}

  void add_bytes(ByteView bytes);
  void add_uint(std::uint64_t value);
  void add_uint(const U256& value);

  struct ListMark {
    std::size_t offset;
  };
  ListMark begin_list() const { return {out_.size()}; }
  void end_list(ListMark mark);

  const std::vector<std::uint8_t>& bytes() const { return out_; }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

/// A decoded item: a byte string, or a list of items.
struct Item {
  bool is_list = false;
  std::vector<std::uint8_t> bytes;  // a string's bytes
  std::vector<Item> items;          // a list's items

  static Item string(ByteView bytes) { return {false, {bytes.begin(), bytes.end()}, {}}; }
  static Item list(std::vector<Item> items) { return {true, {}, std::move(items)}; }
  bool operator==(const Item&) const = default;
};

/// The encoding of one item.
std::vector<std::uint8_t> encode(const Item& item);

/// Lists may nest this deep when decoding; deeper input is refused rather
/// than recursed into.
inline constexpr std::size_t kMaxDepth = 64;

/// Exactly one item filling all of `input`. Errors: "no item at byte N",
/// "item at byte N runs past the end of the input" (or "of its list"),
/// "byte N: a single byte below 0x80 must be encoded as itself", "byte N:
/// long form for a length below 56", "byte N: length with a leading zero
/// byte", "trailing bytes after the item, from byte N", "lists nested deeper
/// than 64".
std::expected<Item, std::string> decode(ByteView input);

/// An item read as an unsigned integer. Errors: "integer is a list",
/// "integer has a leading zero byte", "integer is longer than 32 bytes".
std::expected<U256, std::string> to_uint(const Item& item);

}  // namespace velmora::crypto::rlp
