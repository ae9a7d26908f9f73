#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::util {

/// Compact JSON text; invalid UTF-8 in strings becomes U+FFFD instead of throwing.
inline std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace velmora::util
