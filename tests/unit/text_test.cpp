#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "util/secret.hpp"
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

// A wiped text keeps its length, all NUL characters, so the wipe itself can
// be seen through the text; a Secret also empties itself once wiped.
TEST(Wipe, ZeroesTextsInPlaceOnEveryRoadOut) {
  const std::string key = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
  const auto zeroed = [](const std::string& text) { return text.find_first_not_of('\0') == std::string::npos; };

  std::string text = key;
  wipe(text);
  EXPECT_EQ(text.size(), key.size());
  EXPECT_TRUE(zeroed(text));

  std::map<std::string, std::string> env = {{"NODE_PRIVATE_KEY", key}, {"DAEMON_KEYSTORE_PASSWORD", "pw-0123456789abcdef"}};
  std::vector<std::string> entries = {"NODE_PRIVATE_KEY=" + key, "SHORT=1"};
  {
    WipeOnExit wipe_env(env);
    WipeOnExit wipe_entries(entries);
  }
  for (const auto& [name, value] : env) {
    EXPECT_FALSE(value.empty()) << name;
    EXPECT_TRUE(zeroed(value)) << name << ": the values, not the names";
  }
  EXPECT_EQ(env.count("NODE_PRIVATE_KEY"), 1u);
  for (const auto& entry : entries) EXPECT_TRUE(zeroed(entry));

  Secret held(key);
  Secret moved(std::move(held));
  EXPECT_TRUE(held.empty()) << "a moved-from secret keeps nothing";
  EXPECT_EQ(moved.view(), key);
  moved = Secret(std::string_view("short"));
  EXPECT_EQ(moved.view(), "short");
}

}  // namespace
}  // namespace velmora::util
