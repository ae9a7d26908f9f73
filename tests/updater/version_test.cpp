/*
 * Checks parse_version and the ordering of its results against semantic-version precedence. The
 * core parts compare as numbers, pre-release identifiers compare one by one, and build metadata is
 * ignored. The last test lists the shapes that must be refused.
 */
#include <gtest/gtest.h>

#include "updater/version.hpp"

namespace velmora::updater {
namespace {

TEST(Version, OrdersByPrecedence) {
  struct Case {
    std::string_view a, b;
    std::strong_ordering order;
  };
  // The last case uses the largest and next-largest 64-bit unsigned values, so the major part must
  // keep its full width to compare correctly.
  const Case cases[] = {
      {"0.3.6", "0.3.5", std::strong_ordering::greater},
      {"0.3.4", "0.3.5", std::strong_ordering::less},
      {"0.3.5", "0.3.5", std::strong_ordering::equal},
      {"0.10.0", "0.9.9", std::strong_ordering::greater},  // numbers, not text
      {"1.0.0", "0.99.99", std::strong_ordering::greater},
      {"0.3.10", "0.3.9", std::strong_ordering::greater},
      {"0.3.6-beta.1", "0.3.6", std::strong_ordering::less},  // a pre-release is below its release
      {"0.3.6-beta.1", "0.3.5", std::strong_ordering::greater},
      {"1.0.0-alpha", "1.0.0-alpha.1", std::strong_ordering::less},  // fewer identifiers first
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", std::strong_ordering::less},  // numeric below alphanumeric
      {"1.0.0-beta.2", "1.0.0-beta.11", std::strong_ordering::less},  // numeric identifiers as numbers
      {"1.0.0-beta.11", "1.0.0-rc.1", std::strong_ordering::less},
      {"1.0.0-Beta", "1.0.0-beta", std::strong_ordering::less},  // ASCII order
      {"1.0.0+build.7", "1.0.0+build.8", std::strong_ordering::equal},  // build metadata plays no part
      {"1.0.0-rc.1+exp", "1.0.0-rc.1", std::strong_ordering::equal},
      {"18446744073709551615.0.0", "18446744073709551614.9.9", std::strong_ordering::greater},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
    auto a = parse_version(c.a);
    auto b = parse_version(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a <=> *b, c.order);
    // Swapping the operands must reverse the order: 0 <=> x turns less into greater, turns greater
    // into less, and leaves equal as it is.
    EXPECT_EQ(*b <=> *a, 0 <=> (*a <=> *b));
  }
}

TEST(Version, ReadsTheParts) {
  // 01a stays as written, because a leading zero is refused only in numeric identifiers (see
  // 1.2.3-beta.01 below). The build metadata after + is accepted.
  auto v = parse_version("12.0.345-rc.01a.7+sha.5114f85");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 12u);
  EXPECT_EQ(v->minor, 0u);
  EXPECT_EQ(v->patch, 345u);
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "01a", "7"}));
}

TEST(Version, RefusesWhatIsNotASemanticVersion) {
  // Refused shapes include leading zeros in core parts or numeric identifiers, empty identifiers,
  // characters other than letters, digits and hyphen, one past the 64-bit maximum, and non-ASCII
  // bytes. Every refusal gives the same message.
  for (std::string_view text :
       {"", "1", "1.2", "1.2.3.4", "v1.2.3", " 1.2.3", "1.2.3 ", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3+",
        "1.2.3-beta..1", "1.2.3-beta.01", "1.2.3-be_ta", "1.2.3+bu!ld", "-1.2.3", "1.-2.3", "1.2.x", "1..3",
        "18446744073709551616.0.0", "1.2.3\xC2\xA0", "\xEF\xBC\x91.2.3"}) {
    SCOPED_TRACE(text);
    auto v = parse_version(text);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error(), "not a semantic version (major.minor.patch)");
  }
}

}  // namespace
}  // namespace velmora::updater
