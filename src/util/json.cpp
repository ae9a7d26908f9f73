/*
 * Checks and parses JSON handed to the program. `too_deep_at` scans raw bytes so that `parse_json`
 * and `repeated_top_level_member` refuse deep text before the library's parser recurses on it.
 * `parse_json` turns each library exception into a message that names only the fault.
 * `repeated_top_level_member` drives the library's event parser with a handler that watches the
 * outermost object, and `sorted_keys` rebuilds a value in key order.
 */
#include "util/json.hpp"

#include <algorithm>
#include <vector>

namespace velmora::util {

// Quotes toggle a string state, and inside a string a backslash skips the next byte, so brackets
// in strings do not count; a closer at depth 0 is ignored. Example: "[[1]]" with max_depth 1
// returns 1, the offset of the second '['.
std::optional<std::size_t> too_deep_at(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

std::expected<Json, std::string> parse_json(std::string_view text, std::size_t max_depth) {
  // Checked before parsing, so the parser never recurses beyond max_depth; empty text has no
  // brackets and so reaches the empty check.
  if (too_deep_at(text, max_depth)) {
    return std::unexpected("JSON nested deeper than " + std::to_string(max_depth) + " levels");
  }
  if (text.empty()) return std::unexpected(std::string("empty input"));
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    // The position only: the parser's own message quotes the input.
    return std::unexpected("syntax error at byte " + std::to_string(e.byte));
  } catch (const Json::out_of_range&) {
    // A number beyond a double (1e500); its message quotes the number.
    return std::unexpected(std::string("number out of range"));
  } catch (const Json::exception&) {
    return std::unexpected(std::string("not valid JSON"));
  }
}

std::expected<Json, std::string> parse_json_without_bom(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("syntax error at byte 1: byte-order mark"));
  return parse_json(text);
}

namespace {

/// Notes the member names of the outermost object and stops at a repeat.
struct TopLevelNames : nlohmann::json_sax<Json> {
  std::span<const std::string_view> only;
  std::size_t depth = 0;
  std::vector<std::string> seen;
  std::optional<std::string> repeated;

  // Depth 1 is inside the outermost value, so the objects of an outermost array sit at depth 2 and
  // are not checked. Returning false ends the parse at the first repeat.
  bool key(string_t& name) override {
    if (depth != 1) return true;
    if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end()) return true;
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
      repeated = name;
      return false;
    }
    seen.push_back(name);
    return true;
  }
  bool start_object(std::size_t) override { return ++depth, true; }
  bool end_object() override { return --depth, true; }
  bool start_array(std::size_t) override { return ++depth, true; }
  bool end_array() override { return --depth, true; }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

std::optional<std::string> repeated_top_level_member(std::string_view text, std::span<const std::string_view> only) {
  // Text that is too deep yields nullopt; a syntax error ends the scan but keeps any repeat found
  // before it.
  if (too_deep_at(text, kMaxJsonDepth)) return std::nullopt;
  TopLevelNames names;
  names.only = only;
  Json::sax_parse(text.begin(), text.end(), &names, nlohmann::detail::input_format_t::json, false);
  return names.repeated;
}

Json sorted_keys(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(sorted_keys(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<const std::string*> keys;
  keys.reserve(value.size());
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(&it.key());
  // The pointers stay valid because `value` is not changed; inserting in sorted order is what
  // sorts `out`, since its object type keeps insertion order.
  std::sort(keys.begin(), keys.end(), [](const auto* a, const auto* b) { return *a < *b; });
  Json out = Json::object();
  for (const std::string* key : keys) out[*key] = sorted_keys(value.at(*key));
  return out;
}

}  // namespace velmora::util
