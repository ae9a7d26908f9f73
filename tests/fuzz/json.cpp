// JSON as the program reads it from outside: the parser with its depth guard,
// the byte-order-mark refusal, the repeated-member scan and the key sort.
// Road 0 uses the default depth, road 1 a small depth from the next byte.

#include "fuzz_input.hpp"
#include "util/json.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::size_t depth = in.select(2) == 0 ? util::kMaxJsonDepth : in.byte() % 24;
  std::string_view text = in.rest();

  auto parsed = util::parse_json(text, depth);
  (void)util::repeated_top_level_member(text);
  if (depth == util::kMaxJsonDepth && !text.starts_with("\xEF\xBB\xBF")) {
    fuzz::require(util::parse_json_without_bom(text).has_value() == parsed.has_value());
  }
  if (!parsed) return 0;

  // What the program writes back reads as the same value, within the same depth.
  std::string written = util::json_text(*parsed);
  auto again = util::parse_json(written, depth);
  fuzz::require(again.has_value() && *again == *parsed);

  util::Json sorted = util::sorted_keys(*parsed);
  fuzz::require(util::sorted_keys(sorted) == sorted);
  fuzz::require(util::json_text(util::sorted_keys(*again)) == util::json_text(sorted));
  return 0;
}
