/*
 * Holds the non-template parts of record reading: the wording of decode failures and the three
 * text checks records run after decoding. DecodeState keeps a path that enter_member and
 * enter_index extend and their Scope trims back. fail stores only the first message, with that
 * path appended. describe labels the offending JSON, cutting strings to an excerpt. Each check
 * returns an unexpected_shape error or none.
 */
#include "gateway/record.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/text.hpp"

namespace velmora::gateway {
namespace detail {
namespace {

/// Enough of a string to recognise it; an answer may carry a secret, so never all of it.
constexpr std::size_t kExcerptCodePoints = 40;

// Labels the value found for an error text; numbers show their JSON dump, so 5 reads as integer
// `5`.
std::string describe(const util::Json& value) {
  using Type = util::Json::value_t;
  switch (value.type()) {
    case Type::null: return "null";
    case Type::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Type::number_unsigned:
    case Type::number_integer: return fmt::format("integer `{}`", value.dump());
    // The JSON form, so a whole float shows as 1.0, not 1.
    case Type::number_float: return fmt::format("floating point `{}`", value.dump());
    case Type::string: {
      const auto& text = value.get_ref<const std::string&>();
      // Keeps at most kExcerptCodePoints code points; when anything is cut, an ellipsis is added
      // before quoting.
      std::string_view excerpt = util::first_code_points(text, kExcerptCodePoints);
      std::string quoted(excerpt);
      if (excerpt.size() < text.size()) quoted += "…";
      return "string " + debug_quote(quoted);
    }
    case Type::array: return "sequence";
    case Type::object: return "map";
    default: return "an unknown value";
  }
}

}  // namespace

DecodeState::Scope DecodeState::enter_member(std::string_view name) {
  // Saves the old length for the Scope to restore. No dot is added at the root, so entering data,
  // index 3, then price gives data[3].price.
  std::size_t length = path_.size();
  if (!path_.empty()) path_ += '.';
  path_ += name;
  return Scope(path_, length);
}

DecodeState::Scope DecodeState::enter_index(std::size_t index) {
  std::size_t length = path_.size();
  path_ += fmt::format("[{}]", index);
  return Scope(path_, length);
}

void DecodeState::fail(std::string text) {
  // Only the first failure is kept. The path is appended now because Scopes shrink it as decoding
  // unwinds.
  if (error_) return;
  if (!path_.empty()) text += " at " + path_;
  error_ = std::move(text);
}

void DecodeState::invalid_type(const util::Json& found, std::string_view expected) {
  fail(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

void DecodeState::invalid_value(const util::Json& found, std::string_view expected) {
  fail(fmt::format("invalid value: {}, expected {}", describe(found), expected));
}

void DecodeState::missing_member(std::string_view name) { fail(fmt::format("missing field `{}`", name)); }

void DecodeState::invalid_length(std::size_t found, std::string_view record, std::size_t members) {
  // One member gives "element"; zero or two give "elements".
  fail(fmt::format("invalid length {}, expected struct {} with {} element{}", found, record, members,
                   members == 1 ? "" : "s"));
}

std::string struct_expectation(std::string_view record) { return fmt::format("struct {}", record); }

}  // namespace detail

namespace {

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<GatewayError> check_non_empty(std::string_view text, std::string_view field) {
  // Whitespace-only text fails like empty text, since trimming leaves nothing.
  if (!util::trim(text).empty()) return std::nullopt;
  return GatewayError::unexpected_shape(fmt::format("{} must be a non-empty string", field));
}

std::optional<GatewayError> check_wei_decimal(std::string_view text, std::string_view field) {
  // Empty text fails; any run of digits passes, so "007" is accepted.
  if (!text.empty() && std::ranges::all_of(text, ascii_digit)) return std::nullopt;
  return GatewayError::unexpected_shape(fmt::format("{} must be a decimal wei string", field));
}

std::optional<GatewayError> check_decimal_number(std::string_view text, std::string_view field) {
  // Characters are checked first, then points are counted: "1.2.3" uses only allowed characters
  // but has two points and fails, while "12." passes.
  bool allowed = std::ranges::all_of(text, [](char c) { return ascii_digit(c) || c == '.'; });
  if (!text.empty() && allowed && std::ranges::count(text, '.') <= 1) return std::nullopt;
  return GatewayError::unexpected_shape(fmt::format("{} must be a decimal number string", field));
}

}  // namespace velmora::gateway
