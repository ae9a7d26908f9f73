#pragma once
// Template parts of the argument reader.

#include <cstdint>
#include <limits>
#include <type_traits>

namespace velmora::commands {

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
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    bool fits = value.is_number_unsigned() ||
                (value.is_number_integer() && value.get<std::int64_t>() >= 0);
    if (!fits || value.get<std::uint64_t>() > std::numeric_limits<T>::max()) {
      return std::unexpected(wrong_type(key, sizeof(T) == 4 ? "an unsigned 32-bit integer" : "an unsigned integer", value));
    }
    return static_cast<T>(value.get<std::uint64_t>());
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (!value.is_number_integer()) return std::unexpected(wrong_type(key, "an integer", value));
    return value.get<std::int64_t>();
  } else {
    static_assert(sizeof(T) == 0, "unsupported argument type");
  }
}

template <class T>
std::expected<T, std::string> Invocation::required(std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr || (value->is_null() && !std::is_same_v<T, json>)) return std::unexpected(missing(key));
  return convert<T>(key, *value);
}

template <class T>
std::expected<std::optional<T>, std::string> Invocation::optional(std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr || value->is_null()) return std::optional<T>{};
  auto converted = convert<T>(key, *value);
  if (!converted) return std::unexpected(converted.error());
  return std::optional<T>(std::move(*converted));
}

}  // namespace velmora::commands
