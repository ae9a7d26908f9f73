// A gateway answer outside 200..299: its quota headers and its body (the two
// JSON error shapes, other JSON, text, nothing) mapped to the error the
// commands reply with.
//
// Input: two bytes of status (big-endian, any 16-bit value), header lines
// "name: value" up to an empty line, then the body.

#include "fuzz_input.hpp"
#include "gateway/error.hpp"
#include "gateway/error_mapping.hpp"
#include "gateway/headers.hpp"

using namespace velmora;
using namespace velmora::gateway;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  auto status = static_cast<std::uint16_t>(in.byte() << 8 | in.byte());
  HeaderMap headers;
  for (;;) {
    std::string_view line = in.until('\n');
    if (line.empty()) break;
    auto colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
    headers.emplace_back(std::string(name), std::string(value));
  }
  std::string_view body = in.rest();

  QuotaHeaders quota = parse_quota_headers(headers);
  (void)header_u64(headers, "retry-after");
  GatewayError error = map_error_response(status, quota, body);
  (void)error.debug();
  // As the reply path writes it: bytes that are not UTF-8 replaced.
  (void)std::move(to_command_error(error)).serialize().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  (void)non_json_error(status, body.empty() ? std::nullopt : std::optional<std::string_view>(body));
  (void)debug_quote(body);
  return 0;
}
