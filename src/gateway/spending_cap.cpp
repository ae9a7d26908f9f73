#include "gateway/spending_cap.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "util/json.hpp"
#include "util/text.hpp"

namespace velmora::gateway {
namespace {

/// What went wrong, from the parser's own wording, without the excerpt of
/// the input that it quotes after "last read" (a payload carries a signature).
std::string fault_text(const nlohmann::detail::exception& e) {
  if (e.id == 406) return "number out of range";
  std::string_view what = e.what();
  auto dash = what.find(" - ");
  if (e.id != 101 || dash == std::string_view::npos) return "invalid JSON";
  std::string_view detail = what.substr(dash + 3);
  auto last_read = detail.find("; last read: '");
  if (last_read == std::string_view::npos) return std::string(detail);
  std::string text(detail.substr(0, last_read));
  // After the excerpt the parser may say what it expected; those words are its own.
  static constexpr std::array<std::string_view, 10> kExpected = {
      "end of input", "'[', '{', or a literal", "string literal", "':'", "','", "']'", "'}'", "'['", "'{'",
      "number literal"};
  for (std::string_view expected : kExpected) {
    std::string suffix = fmt::format("'; expected {}", expected);
    if (what.ends_with(suffix)) {
      text += fmt::format("; expected {}", expected);
      break;
    }
  }
  return text;
}

/// Finds where a text that failed to parse goes wrong.
struct FaultFinder : nlohmann::json_sax<util::Json> {
  std::size_t position = 0;  // bytes read, the faulty one included
  std::string text = "invalid JSON";

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t at, const std::string&, const nlohmann::detail::exception& e) override {
    position = at;
    text = fault_text(e);
    return false;
  }
};

GatewayError invalid_payload(std::string_view fault, std::string_view text, std::size_t offset) {
  // Line and column of the byte at `offset` (one past the end at the end of the text).
  offset = std::min(offset, text.size());
  std::string_view before = text.substr(0, offset);
  std::size_t line = 1 + static_cast<std::size_t>(std::ranges::count(before, '\n'));
  std::size_t line_start = before.rfind('\n');
  std::size_t column = offset - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
  return GatewayError::invalid_request(
      fmt::format("cap payload must be valid JSON: {} at line {} column {}", fault, line, column));
}

}  // namespace

std::string SpendingCapSessionResponse::serialize() const { return util::json_text(write_record(*this)); }

std::expected<util::Json, GatewayError> parse_cap_payload(std::string_view payload) {
  std::string_view text = util::trim(payload);
  if (auto at = util::too_deep_at(text)) {
    return std::unexpected(
        invalid_payload(fmt::format("nesting deeper than {} levels", util::kMaxJsonDepth), text, *at));
  }
  try {
    return util::Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception&) {
    // Parsed once more below for the place of the fault; only failures pay for it.
  }
  FaultFinder finder;
  util::Json::sax_parse(text.begin(), text.end(), &finder);
  return std::unexpected(invalid_payload(finder.text, text, finder.position > 0 ? finder.position - 1 : 0));
}

std::expected<SpendingCapSessionResponse, GatewayError> create_spending_cap_session(const GatewayClient& client,
                                                                                   const GatewayAuth& auth,
                                                                                   std::string_view cap_payload) {
  auto payload = parse_cap_payload(cap_payload);
  if (!payload) return std::unexpected(std::move(payload.error()));
  auto answer = client.send_json(HttpMethod::Post, "/v1/sessions", auth, util::sorted_keys(*payload),
                                 /*retry=*/false, /*reject_repeated_members=*/true);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_checked<SpendingCapSessionResponse>(answer->first);
}

}  // namespace velmora::gateway
