// Keccak-256 and hexadecimal text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/hex.hpp"
#include "crypto/keccak.hpp"

namespace velmora::crypto {
namespace {

TEST(Keccak, MatchesKnownVectorsAndNotSha3) {
  struct Row {
    std::string input, digest;
  } rows[] = {
      {"", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
      {"abc", "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
      {"The quick brown fox jumps over the lazy dog",
       "4d741b6f1eb29cb2a9b9911c82f56fa8d73b04959d3d9d222895df6c0b28aa15"},
      // 136 bytes: exactly one rate block, so the padding takes a block of its own.
      {std::string(136, 'a'), "a6c4d403279fe3e0af03729caada8374b5ca54d8065329a3ebcaeb4b60aa386e"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input.size());
    EXPECT_EQ(to_hex(keccak256(std::string_view(row.input))), row.digest);
  }
  // SHA3-256("") is a7ffc6f8…: the other padding.
  EXPECT_NE(to_hex(keccak256(std::string_view(""))).substr(0, 8), "a7ffc6f8");
}

TEST(Hex, EncodesLowerCase) {
  std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xab, 0xff};
  EXPECT_EQ(to_hex(bytes), "000fabff");
  EXPECT_EQ(to_hex_0x(bytes), "0x000fabff");
  EXPECT_EQ(to_hex(std::vector<std::uint8_t>{}), "");
}

TEST(Hex, DecodesOrSaysWhereItFailed) {
  struct Row {
    std::string text;
    std::string expected;  // hex of the bytes, or the error
    bool ok;
  } rows[] = {
      {"", "", true},
      {"00ff", "00ff", true},
      {"ABcd", "abcd", true},
      {"abc", "odd number of hexadecimal digits", false},
      {"0x00", "character 1 is not a hexadecimal digit", false},
      {"12 4", "character 2 is not a hexadecimal digit", false},
      {"zz", "character 0 is not a hexadecimal digit", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto bytes = from_hex(row.text);
    ASSERT_EQ(bytes.has_value(), row.ok);
    EXPECT_EQ(row.ok ? to_hex(*bytes) : bytes.error(), row.expected);
  }
}

TEST(Hex, StripsOnePrefix) {
  EXPECT_EQ(strip_0x("0xab"), "ab");
  EXPECT_EQ(strip_0x("0Xab"), "ab");
  EXPECT_EQ(strip_0x("0x0xab"), "0xab");
  EXPECT_EQ(strip_0x("ab"), "ab");
  EXPECT_EQ(strip_0x("0"), "0");
}

TEST(Hex, DecodesIntoAFixedBufferOnlyAtTheExactLength) {
  std::array<std::uint8_t, 2> out{};
  EXPECT_TRUE(from_hex_into("a1B2", out));
  EXPECT_EQ(to_hex(out), "a1b2");
  EXPECT_FALSE(from_hex_into("a1b", out));
  EXPECT_EQ(to_hex(out), "0000");  // a failed decode leaves nothing behind
  EXPECT_FALSE(from_hex_into("a1g2", out));
  EXPECT_FALSE(from_hex_into("a1b2c3", out));
  // An empty buffer (no storage behind it) takes only the empty text.
  EXPECT_FALSE(from_hex_into("a", std::span<std::uint8_t>()));
  EXPECT_TRUE(from_hex_into("", std::span<std::uint8_t>()));
}

}  // namespace
}  // namespace velmora::crypto
