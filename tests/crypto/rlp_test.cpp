// RLP: the known encodings, integers, the strict decoder's refusals, and
// generated items against ethers' encoder.

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "crypto/hex.hpp"
#include "crypto/rlp.hpp"
#include "oracle.hpp"

namespace velmora::crypto {
namespace {

using rlp::Item;

// Reinterprets the characters as bytes so text can serve as an RLP string.
Item text(std::string_view s) { return Item::string(ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())); }
Item bytes(std::vector<std::uint8_t> b) { return Item::string(b); }
Item list(std::vector<Item> items) { return Item::list(std::move(items)); }

// Dereferenced unchecked, so it is only fed well-formed, even-length hex from the tables.
std::vector<std::uint8_t> unhex(const std::string& digits) { return *from_hex(digits); }

std::string hex_of(std::string_view s) { return to_hex(ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())); }

TEST(Rlp, EncodesAndDecodesKnownValues) {
  const std::string lorem = "Lorem ipsum dolor sit amet, consectetur adipisicing elit";  // 56 bytes
  const std::string kilobyte(1024, 'a');
  std::string fifteen_dogs;
  for (int i = 0; i < 15; ++i) fifteen_dogs += "83646f67";
  // Rows straddle the length thresholds. A single byte below 0x80 stands alone. A string of up to
  // 55 bytes takes prefix 0x80 plus its length, so 55 gives b7. A longer string takes 0xb7 plus
  // the count of length bytes, then the length: 56 gives b8 38, 1024 gives b9 04 00. Lists use
  // 0xc0 and 0xf7 the same way: a 60-byte payload gives f8 3c.
  struct Row {
    const char* name;
    Item item;
    std::string hex;
  } rows[] = {
      {"dog", text("dog"), "83646f67"},
      {"cat and dog", list({text("cat"), text("dog")}), "c88363617483646f67"},
      {"empty string", text(""), "80"},
      {"empty list", list({}), "c0"},
      {"byte 0x00 is itself", bytes({0x00}), "00"},
      {"byte 0x0f is itself", bytes({0x0f}), "0f"},
      {"byte 0x7f is itself", bytes({0x7f}), "7f"},
      {"byte 0x80 needs a prefix", bytes({0x80}), "8180"},
      {"bytes 04 00", bytes({0x04, 0x00}), "820400"},
      {"55 bytes, the longest short string", text(lorem.substr(0, 55)), "b7" + hex_of(lorem.substr(0, 55))},
      {"56 bytes, the shortest long string", text(lorem), "b838" + hex_of(lorem)},
      {"1024 bytes: a two-byte length", text(kilobyte), "b90400" + hex_of(kilobyte)},
      {"set-theoretic three", list({list({}), list({list({})}), list({list({}), list({list({})})})}),
       "c7c0c1c0c3c0c1c0"},
      {"nested lists of strings", list({list({text("cat")}), text("dog"), list({list({}), text("")})}),
       "ccc48363617483646f67c2c080"},
      {"list with a 60-byte payload", list(std::vector<Item>(15, text("dog"))), "f83c" + fifteen_dogs},
      {"list holding a long string", list({text("zw"), list({text("a")}), text(lorem)}),
       "f83f827a77c161b838" + hex_of(lorem)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(to_hex(rlp::encode(row.item)), row.hex);
    // Each encoding is decoded back and must equal the original item.
    auto decoded = rlp::decode(unhex(row.hex));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, row.item);
  }
}

TEST(Rlp, EncodesUnsignedIntegersAsMinimalBigEndianBytes) {
  const U256 max = std::numeric_limits<U256>::max();
  // Leading zero bytes are dropped. So 256 takes two bytes (82 01 00), 2^64 takes nine (89, then
  // 01 and eight zero bytes), and 2^255 and the maximum fill 32 bytes behind a0, which is 0x80 +
  // 32.
  struct Row {
    U256 value;
    std::string hex;
  } rows[] = {
      {0, "80"},  // zero is the empty string, not 0x00
      {1, "01"},
      {15, "0f"},
      {127, "7f"},
      {128, "8180"},
      {255, "81ff"},
      {256, "820100"},
      {1024, "820400"},
      {0xFFFFFF, "83ffffff"},
      {U256(std::numeric_limits<std::uint64_t>::max()), "88ffffffffffffffff"},
      {U256(std::numeric_limits<std::uint64_t>::max()) + 1, "89010000000000000000"},
      {U256(1) << 255, "a080" + std::string(62, '0')},
      {max, "a0" + std::string(64, 'f')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value.str());
    // The U256 and uint64 overloads of add_uint must produce the same bytes wherever the value
    // fits in 64 bits.
    rlp::Encoder wide;
    wide.add_uint(row.value);
    EXPECT_EQ(to_hex(wide.bytes()), row.hex);
    if (row.value <= std::numeric_limits<std::uint64_t>::max()) {
      rlp::Encoder narrow;
      narrow.add_uint(static_cast<std::uint64_t>(row.value));
      EXPECT_EQ(to_hex(narrow.bytes()), row.hex);
    }
    auto item = rlp::decode(unhex(row.hex));
    ASSERT_TRUE(item.has_value()) << item.error();
    // Reading the decoded item back as an integer closes the round trip.
    auto value = rlp::to_uint(*item);
    ASSERT_TRUE(value.has_value()) << value.error();
    EXPECT_EQ(*value, row.value);
  }
}

TEST(Rlp, IntegerReaderRefusesListsLeadingZerosAndOverlongValues) {
  struct Row {
    Item item;
    std::string error;
  } rows[] = {
      {list({}), "integer is a list"},
      {bytes({0x00}), "integer has a leading zero byte"},
      {bytes({0x00, 0x01}), "integer has a leading zero byte"},
      {bytes(std::vector<std::uint8_t>(33, 0x01)), "integer is longer than 32 bytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    EXPECT_EQ(rlp::to_uint(row.item).error(), row.error);
  }
}

TEST(Rlp, DecoderRefusesNonCanonicalAndMalformedInput) {
  // 110 and 112 hex digits make payloads of 55 and 56 bytes.
  const std::string pad55(110, '6'), pad56(112, '6');
  struct Row {
    const char* name;
    std::string hex;
    std::string error;
  } rows[] = {
      {"nothing", "", "no item at byte 0"},
      {"single byte 0x00 wrapped", "8100", "byte 0: a single byte below 0x80 must be encoded as itself"},
      {"single byte 0x7f wrapped", "817f", "byte 0: a single byte below 0x80 must be encoded as itself"},
      {"wrapped byte inside a list", "c3c28100", "byte 2: a single byte below 0x80 must be encoded as itself"},
      {"long string form for 55 bytes", "b837" + pad55, "byte 0: long form for a length below 56"},
      {"long string form for 1 byte", "b80180", "byte 0: long form for a length below 56"},
      {"long list form for 55 bytes", "f837" + pad55, "byte 0: long form for a length below 56"},
      {"string length with a leading zero", "b90038" + pad56, "byte 0: length with a leading zero byte"},
      {"list length with a leading zero", "f90038" + pad56, "byte 0: length with a leading zero byte"},
      {"zero length of length", "b800", "byte 0: length with a leading zero byte"},
      {"string past the end", "83646f", "item at byte 0 runs past the end of the input"},
      {"list past the end", "c883636174", "item at byte 0 runs past the end of the input"},
      {"length bytes past the end", "b9", "item at byte 0 runs past the end of the input"},
      {"a length of 2^64 - 1", "bfffffffffffffffff00", "item at byte 0 runs past the end of the input"},
      {"item past the end of its list", "c283616263", "item at byte 1 runs past the end of its list"},
      {"trailing byte", "83646f6700", "trailing bytes after the item, from byte 4"},
      {"two items", "c0c0", "trailing bytes after the item, from byte 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto item = rlp::decode(unhex(row.hex));
    ASSERT_FALSE(item.has_value());
    EXPECT_EQ(item.error(), row.error);
  }
}

TEST(Rlp, DecoderBoundsNestingInsteadOfExhaustingTheStack) {
  // Depth counts lists, so nested(1) is the empty list alone and each step wraps it once more.
  const auto nested = [](std::size_t depth) {
    Item item = list({});
    for (std::size_t i = 1; i < depth; ++i) item = list({std::move(item)});
    return item;
  };
  Item deepest = nested(rlp::kMaxDepth);
  auto decoded = rlp::decode(rlp::encode(deepest));
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(*decoded, deepest);
  // One level beyond kMaxDepth must be refused with the text naming 64.
  EXPECT_EQ(rlp::decode(rlp::encode(nested(rlp::kMaxDepth + 1))).error(), "lists nested deeper than 64");
  // A megabyte of list headers, each opening the next, as a hostile peer could
  // send: refused at the limit, not recursed into until the stack runs out.
  const std::size_t total = 4 + 0x100000;
  std::vector<std::uint8_t> hostile;
  for (std::size_t offset = 0; offset < total; offset += 4) {
    std::size_t payload = total - offset - 4;
    hostile.insert(hostile.end(), {0xfa, static_cast<std::uint8_t>(payload >> 16),
                                   static_cast<std::uint8_t>(payload >> 8), static_cast<std::uint8_t>(payload)});
  }
  EXPECT_EQ(rlp::decode(hostile).error(), "lists nested deeper than 64");
}

// Items with strings and lists on both sides of the 55/56 boundary, nested.
Item generated(std::mt19937& random, int depth) {
  // 1 appears twice so that single bytes come up often, testing the below-0x80 rule whenever the
  // random byte is small. The lengths also straddle 55/56 and 255/256, where the length grows from
  // one byte to two.
  static const std::size_t lengths[] = {0, 1, 1, 2, 20, 54, 55, 56, 57, 255, 256, 300};
  // A string one time in three, and always at depth 0, so nesting never exceeds the starting
  // depth.
  if (depth == 0 || random() % 3 == 0) {
    std::vector<std::uint8_t> b(lengths[random() % std::size(lengths)]);
    for (auto& x : b) x = static_cast<std::uint8_t>(random());
    return Item::string(b);
  }
  // Lists hold 0 to 4 items, so empty lists occur too.
  std::vector<Item> items(random() % 5);
  for (auto& item : items) item = generated(random, depth - 1);
  return Item::list(std::move(items));
}

nlohmann::json oracle_item(const Item& item) {
  // Strings go as 0x-prefixed hex and lists as JSON arrays, the item form sent with the encodeRlp
  // request.
  if (!item.is_list) return to_hex_0x(item.bytes);
  nlohmann::json out = nlohmann::json::array();
  for (const Item& child : item.items) out.push_back(oracle_item(child));
  return out;
}

TEST(Rlp, GeneratedItemsEncodeAsEthersDoesAndDecodeBack) {
  // A fixed seed, so every run generates the same 60 items.
  std::mt19937 random(20240514);
  for (int i = 0; i < 60; ++i) {
    SCOPED_TRACE(i);
    Item item = generated(random, 4);
    std::vector<std::uint8_t> encoded = rlp::encode(item);
    auto theirs = velmora::testing::Oracle::shared().ask({{"op", "encodeRlp"}, {"item", oracle_item(item)}});
    ASSERT_TRUE(theirs.has_value()) << theirs.error();
    // The oracle answers with the encoding as 0x-prefixed hex text.
    EXPECT_EQ(to_hex_0x(encoded), theirs->get<std::string>());
    auto decoded = rlp::decode(encoded);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, item);
  }
}

}  // namespace
}  // namespace velmora::crypto
