#include <gtest/gtest.h>

#include "util/text.hpp"

namespace velmora::util {
namespace {

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"  abc\t\n", "abc"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},            // no-break space, ideographic space
      {"\xE2\x80\xA8 a b \xC2\x85", "a b"},      // line separator, next line
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},        // zero-width space is not White_Space
      {"\xFF x \xFF", "\xFF x \xFF"},            // invalid bytes stay
      {"   ", ""},
      {"", ""},
      {"x\xC2", "x\xC2"},                         // cut sequence at the end stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim(c.in), c.out);
  }
}

TEST(Utf8, DecodesAndCountsRejectingInvalidForms) {
  std::size_t len = 0;
  EXPECT_EQ(decode_utf8("\xE2\x82\xAC", len), U'\u20AC');
  EXPECT_EQ(len, 3u);
  for (std::string_view bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"}) {
    EXPECT_FALSE(decode_utf8(bad, len).has_value());
  }
  EXPECT_EQ(count_code_points("a\xE2\x82\xAC\xFF"), 3u);
  EXPECT_EQ(first_code_points("\xE2\x82\xAC\xE2\x82\xAC" "b", 2), "\xE2\x82\xAC\xE2\x82\xAC");
  std::string out;
  append_utf8(out, U'\U0001F600');
  EXPECT_EQ(out, "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace velmora::util
