// Reading a runtime's version output, and the minimum the daemon needs.

#include <gtest/gtest.h>

#include "node_sidecar/version.hpp"

namespace velmora::node_sidecar {
namespace {

// Only the leading decimal digits are read, up to the first non-digit, so "0-rc1" gives 0 and "5 "
// gives 5. Leading zeros are fine. There is no sign and no leading space. A value past the largest
// u64 gives nothing rather than wrapping.
TEST(VersionComponent, TheLeadingDigitsOrNothing) {
  struct Row {
    const char* piece;
    std::optional<std::uint64_t> value;
  };
  for (const Row& row : {Row{"13", 13}, Row{"0-rc1", 0}, Row{"007", 7}, Row{"5 ", 5},
                         Row{"18446744073709551615", 18446744073709551615u}, Row{"18446744073709551616", std::nullopt},
                         Row{"x", std::nullopt}, Row{"-1", std::nullopt}, Row{"", std::nullopt},
                         Row{" 1", std::nullopt}, Row{"+1", std::nullopt}}) {
    SCOPED_TRACE(row.piece);
    EXPECT_EQ(parse_version_component(row.piece), row.value);
  }
}

// The output is trimmed of whitespace, including Unicode no-break and em spaces. Then one leading
// v or V is dropped, and exactly three dotted pieces are read. Text after the third piece is
// ignored: "-rc.1" and ".4" are both dropped. Fewer pieces, an empty piece, a doubled v or any
// prefix text gives nothing.
TEST(NodeVersionText, TrimmedOneLeadingVThenThreePieces) {
  struct Row {
    const char* output;
    std::optional<NodeVersion> version;
  };
  for (const Row& row : {Row{"v22.13.0\n", NodeVersion{22, 13, 0}}, Row{"22.13.5", NodeVersion{22, 13, 5}},
                         Row{"V23.0.0", NodeVersion{23, 0, 0}}, Row{" \tv22.13.0-rc.1 \r\n", NodeVersion{22, 13, 0}},
                         Row{"v1.2.3.4", NodeVersion{1, 2, 3}}, Row{"\u00a0v20.11.1\u2003", NodeVersion{20, 11, 1}},
                         Row{"22.13", std::nullopt}, Row{"v22", std::nullopt}, Row{"vv22.13.0", std::nullopt},
                         Row{"22..1", std::nullopt}, Row{"22.13.", std::nullopt}, Row{"", std::nullopt},
                         Row{"node v22.13.0", std::nullopt}}) {
    SCOPED_TRACE(row.output);
    EXPECT_EQ(parse_node_version(row.output), row.version);
  }
}

// Only major and minor are compared; patch never matters. So 22.12.9 fails, 22.13.0 passes, and
// any major above 22 passes whatever its minor.
TEST(NodeVersionMinimum, MajorAbove22OrMinorAtLeast13OfMajor22) {
  struct Row {
    NodeVersion version;
    bool enough;
  };
  for (const Row& row : {Row{{22, 13, 0}, true}, Row{{22, 13, 99}, true}, Row{{22, 14, 0}, true}, Row{{23, 0, 0}, true},
                         Row{{24, 1, 0}, true}, Row{{22, 12, 9}, false}, Row{{21, 99, 99}, false}, Row{{20, 11, 1}, false},
                         Row{{0, 13, 0}, false}}) {
    SCOPED_TRACE(::testing::PrintToString(std::tuple(row.version.major, row.version.minor, row.version.patch)));
    EXPECT_EQ(meets_min_node_version(row.version), row.enough);
  }
  EXPECT_EQ(min_node_version_text(), "22.13");
}

}  // namespace
}  // namespace velmora::node_sidecar
