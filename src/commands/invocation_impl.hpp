/*
 * Turns one JSON argument into the C++ type a command asks for. `required` and `optional` look the
 * key up with `find`, settle the absent and null cases, then hand the value to `convert`, which
 * picks its branch by `T` at compile time. Integers go through `fitting_integer` for the range
 * check and `integer_word` for the wording of errors. Every failure comes back as the rejection
 * text rather than as an exception.
 */
#pragma once
// Template parts of the argument reader.

#include <cstdint>
#include <limits>
#include <type_traits>

namespace velmora::commands {

namespace detail {
// The type word used in error texts; any integral type not listed, such as std::int8_t, is called
// "a small integer".
template <class T>
constexpr std::string_view integer_word() {
  if constexpr (std::is_same_v<T, std::uint64_t>) return "an unsigned integer";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "an integer";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "an unsigned 32-bit integer";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "a 32-bit integer";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "an unsigned 16-bit integer";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "a 16-bit integer";
  else if constexpr (std::is_same_v<T, std::uint8_t>) return "an unsigned 8-bit integer";
  else return "a small integer";
}

/// The value when it is a JSON integer that `T` can hold.
template <class T>
std::optional<T> fitting_integer(const json& value) {
  // Unsigned JSON integers cannot be negative, so they are checked only against the top of `T`;
  // for example, 300 read as std::uint8_t exceeds 255 and gives nothing.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      // The sign test comes before the cast, so -1 read as std::uint32_t is refused here instead
      // of wrapping to a large value.
      if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) return std::nullopt;
    } else {
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return std::nullopt;
    }
    return static_cast<T>(v);
  }
  return std::nullopt;
}
}  // namespace detail

template <class T>
std::expected<T, std::string> Invocation::convert(std::string_view key, const json& value) const {
  if constexpr (std::is_same_v<T, json>) {
    return value;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return std::unexpected(wrong_type(key, "a string", value));
    return value.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return std::unexpected(wrong_type(key, "a boolean", value));
    return value.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    auto fitting = detail::fitting_integer<T>(value);
    if (!fitting) {
      // An integer of the wrong size is named as such, not as "an integer, got an integer".
      return std::unexpected(value.is_number_integer() ? out_of_range(key, detail::integer_word<T>())
                                                       : wrong_type(key, detail::integer_word<T>(), value));
    }
    return *fitting;
  } else {
    static_assert(sizeof(T) == 0, "unsupported argument type");
  }
}

template <class T>
std::expected<T, std::string> Invocation::required(std::string_view key) const {
  const json* value = find(key);
  // A null counts as missing, except when `T` is json: then the null itself is returned as the
  // value.
  if (value == nullptr || (value->is_null() && !std::is_same_v<T, json>)) return std::unexpected(missing(key));
  return convert<T>(key, *value);
}

template <class T>
std::expected<std::optional<T>, std::string> Invocation::optional(std::string_view key) const {
  const json* value = find(key);
  // Unlike `required`, null means absent here for every `T`, json included, and gives an empty
  // optional.
  if (value == nullptr || value->is_null()) return std::optional<T>{};
  auto converted = convert<T>(key, *value);
  if (!converted) return std::unexpected(converted.error());
  return std::optional<T>(std::move(*converted));
}

}  // namespace velmora::commands
