#pragma once
// JSON on the reply path. Replies, rejections, channel messages and the
// runner's lines are `ordered_json`, so a record written in declaration order
// reaches the page in that order. Values the program treats as maps (the
// command error record, values parsed without a record type) keep sorted keys:
// build them as `nlohmann::json` or pass them through `sorted_keys`.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::util {

using Json = nlohmann::ordered_json;

/// Compact JSON text; invalid UTF-8 in strings becomes U+FFFD instead of throwing.
inline std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

/// How deep the program accepts JSON it is handed: far beyond any record it
/// reads, far below what would exhaust a thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

/// The offset of the first '[' or '{' (outside strings) that opens a level
/// beyond `max_depth`, if any.
std::optional<std::size_t> too_deep_at(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

/// Parses one JSON text whose arrays and objects nest at most `max_depth`
/// levels. The error names the fault, never the input (which may hold a secret).
std::expected<Json, std::string> parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

/// As `parse_json`, but a leading byte-order mark is refused: JSON text has
/// none, and the parser alone would skip it silently.
std::expected<Json, std::string> parse_json_without_bom(std::string_view text);

/// The first member name that a JSON object text gives twice at its top
/// level, if any (the parsed value keeps only the last of them). With `only`,
/// names outside it may repeat freely.
std::optional<std::string> repeated_top_level_member(std::string_view text,
                                                     std::span<const std::string_view> only = {});

/// The same value with the keys of every object in sorted order.
Json sorted_keys(const Json& value);

}  // namespace velmora::util
