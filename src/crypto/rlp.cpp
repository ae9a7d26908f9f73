/*
 * Encodes items as RLP through `Encoder` and decodes them with a strict recursive `Reader`.
 * Encoding writes a list's contents first, and `end_list` then inserts the header at the mark;
 * `header` and `big_endian` build the prefixes for both strings and lists. `Reader` moves one
 * shared position, bounded by the end of the enclosing list, and refuses every non-canonical form;
 * `decode` also requires that the item fill the whole input.
 */
#include "crypto/rlp.hpp"

#include <algorithm>
#include <array>

namespace velmora::crypto::rlp {
namespace {

// The first byte of a string (0x80) or a list (0xc0) says its length up to
// 55 itself; longer ones put the length's own byte count in it after 55 and
// the length, big-endian and minimal, right after it.
constexpr std::uint8_t kString = 0x80;
constexpr std::uint8_t kList = 0xc0;
constexpr std::size_t kShortMax = 55;

// Holds one prefix byte plus up to 8 big-endian length bytes.
struct Header {
  std::array<std::uint8_t, 9> bytes;
  std::size_t size;
};

// Minimal big-endian bytes of `value`, right-aligned in `out`; how many.
std::size_t big_endian(std::uint64_t value, std::array<std::uint8_t, 8>& out) {
  // A zero value gives n = 0, so `add_uint(0)` writes the empty string, 0x80.
  std::size_t n = 0;
  for (; value != 0; value >>= 8) out[7 - n++] = static_cast<std::uint8_t>(value & 0xFF);
  return n;
}

// For example, a 3-byte string gets 0x83. A 1024-byte string gets digits 04 00 (n = 2) and prefix
// 0x80 + 55 + 2 = 0xb9, so its header is b9 04 00.
Header header(std::uint8_t base, std::size_t length) {
  Header h{};
  if (length <= kShortMax) {
    h.bytes[0] = static_cast<std::uint8_t>(base + length);
    h.size = 1;
    return h;
  }
  std::array<std::uint8_t, 8> digits;
  std::size_t n = big_endian(length, digits);
  h.bytes[0] = static_cast<std::uint8_t>(base + kShortMax + n);
  std::copy(digits.end() - n, digits.end(), h.bytes.begin() + 1);
  h.size = 1 + n;
  return h;
}

void encode_into(Encoder& encoder, const Item& item) {
  if (!item.is_list) return encoder.add_bytes(item.bytes);
  auto mark = encoder.begin_list();
  for (const Item& child : item.items) encode_into(encoder, child);
  encoder.end_list(mark);
}

std::unexpected<std::string> at(std::size_t offset, std::string_view what) {
  return std::unexpected("byte " + std::to_string(offset) + ": " + std::string(what));
}

class Reader {
 public:
  explicit Reader(ByteView input) : input_(input) {}

  // The item at `pos`, which must end by `end`; `pos` moves past it.
  std::expected<Item, std::string> item(std::size_t& pos, std::size_t end, std::size_t depth) {
    if (pos >= end) return std::unexpected("no item at byte " + std::to_string(pos));
    const std::size_t start = pos;
    const std::uint8_t prefix = input_[pos];
    // A byte below 0x80 is a one-byte string that is its own encoding.
    if (prefix < kString) {
      ++pos;
      return Item::string(input_.subspan(start, 1));
    }
    const bool is_list = prefix >= kList;
    const std::uint8_t base = is_list ? kList : kString;
    std::size_t length = prefix - base;
    ++pos;
    // In the long form, the prefix gives the count of length bytes; for example, 0xb9 has 2.
    if (length > kShortMax) {
      const std::size_t count = length - kShortMax;
      // This is checked before any length byte is read, so the read cannot pass `end`.
      if (count > end - pos) return past_end(start, end);
      if (input_[pos] == 0) return at(start, "length with a leading zero byte");
      length = 0;
      for (std::size_t i = 0; i < count; ++i) length = length << 8 | input_[pos++];
      // For example, b8 05 is refused, because 5 has the short form 0x85.
      if (length <= kShortMax) return at(start, "long form for a length below 56");
    }
    // The bound is `end`, not the input size, so a child cannot run past its parent list.
    if (length > end - pos) return past_end(start, end);
    const std::size_t stop = pos + length;
    if (!is_list) {
      if (length == 1 && input_[pos] < kString) return at(start, "a single byte below 0x80 must be encoded as itself");
      ByteView payload = input_.subspan(pos, length);
      pos = stop;
      return Item::string(payload);
    }
    // Depth counts open lists, so recursion stops at `kMaxDepth` levels.
    if (depth == kMaxDepth) return std::unexpected("lists nested deeper than " + std::to_string(kMaxDepth));
    Item list = Item::list({});
    // Children are read until `stop`; a child that overruns it fails as "past the end of its
    // list".
    while (pos < stop) {
      auto child = item(pos, stop, depth + 1);
      if (!child) return child;
      list.items.push_back(std::move(*child));
    }
    return list;
  }

 private:
  std::unexpected<std::string> past_end(std::size_t start, std::size_t end) const {
    return std::unexpected("item at byte " + std::to_string(start) + " runs past the end of " +
                           (end == input_.size() ? "the input" : "its list"));
  }

  ByteView input_;
};

}  // namespace

void Encoder::add_bytes(ByteView bytes) {
  // An empty input falls through to `header` with length 0, giving 0x80.
  if (bytes.size() == 1 && bytes[0] < kString) {
    out_.push_back(bytes[0]);
    return;
  }
  Header h = header(kString, bytes.size());
  out_.insert(out_.end(), h.bytes.begin(), h.bytes.begin() + h.size);
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

void Encoder::add_uint(std::uint64_t value) {
  std::array<std::uint8_t, 8> digits;
  std::size_t n = big_endian(value, digits);
  // `big_endian` right-aligns its digits, so the last n bytes are the minimal form.
  add_bytes(ByteView(digits).last(n));
}

void Encoder::add_uint(const U256& value) {
  std::array<std::uint8_t, 32> digits;
  std::size_t n = 0;
  if (value != 0) {
    // `msb` is the zero-based index of the highest set bit; for example, 0x1234 has msb 12, so n =
    // 2.
    n = boost::multiprecision::msb(value) / 8 + 1;
    // Exactly n bytes: the minimal big-endian form, most significant first.
    boost::multiprecision::export_bits(value, digits.begin(), 8);
  }
  add_bytes(ByteView(digits).first(n));
}

void Encoder::end_list(ListMark mark) {
  // The header's length is everything written since the mark. Inner lists close first and insert
  // only after the outer mark, so outer marks stay valid.
  Header h = header(kList, out_.size() - mark.offset);
  out_.insert(out_.begin() + static_cast<std::ptrdiff_t>(mark.offset), h.bytes.begin(), h.bytes.begin() + h.size);
}

std::vector<std::uint8_t> encode(const Item& item) {
  Encoder encoder;
  encode_into(encoder, item);
  return encoder.take();
}

std::expected<Item, std::string> decode(ByteView input) {
  Reader reader(input);
  std::size_t pos = 0;
  auto item = reader.item(pos, input.size(), 0);
  if (item && pos != input.size()) {
    return std::unexpected("trailing bytes after the item, from byte " + std::to_string(pos));
  }
  return item;
}

std::expected<U256, std::string> to_uint(const Item& item) {
  if (item.is_list) return std::unexpected(std::string("integer is a list"));
  if (item.bytes.size() > 32) return std::unexpected(std::string("integer is longer than 32 bytes"));
  // The empty string is zero, and a leading zero byte would be a second spelling of a smaller
  // number.
  if (!item.bytes.empty() && item.bytes[0] == 0) return std::unexpected(std::string("integer has a leading zero byte"));
  U256 value = 0;
  if (!item.bytes.empty()) boost::multiprecision::import_bits(value, item.bytes.begin(), item.bytes.end(), 8);
  return value;
}

}  // namespace velmora::crypto::rlp
