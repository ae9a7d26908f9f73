// Body decoding by byte-order mark and by the charset of the content type
// (UTF-8, UTF-16 of either order, windows-1252, unknown names), and the UTF-8
// helpers under it. Whatever the bytes, the text that comes out is UTF-8.
//
// Input: the content type up to the first line feed, then the body.

#include "fuzz_input.hpp"
#include "gateway/http.hpp"
#include "util/text.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::string_view content_type = in.until('\n');
  std::string_view body = in.rest();

  std::string text = gateway::decode_body(body, content_type);
  fuzz::require(util::is_valid_utf8(text));
  fuzz::require(util::is_valid_utf8(gateway::decode_body(body, std::nullopt)));

  std::string lossy = util::decode_utf8_lossy(body);
  fuzz::require(util::is_valid_utf8(lossy));
  if (util::is_valid_utf8(body)) fuzz::require(lossy == body);

  std::string_view trimmed = util::trim(body);
  fuzz::require(trimmed.size() <= body.size() && util::trim(trimmed) == trimmed);
  std::size_t points = util::count_code_points(body);
  fuzz::require(points <= body.size());
  fuzz::require(util::first_code_points(body, points) == body);
  (void)util::first_code_points(body, points / 2);

  std::size_t length = 0;
  if (auto c = util::decode_utf8(body, length)) {
    std::string again;
    util::append_utf8(again, *c);
    fuzz::require(length >= 1 && length <= 4 && again == body.substr(0, length));
  }
  return 0;
}
