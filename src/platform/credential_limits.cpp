/*
 * Checks credential entry names and secret texts against fixed limits before any store is touched.
 * One UTF-8 walker serves both checks: `is_utf8` only asks whether the walk succeeds, while
 * `check_entry_text` also counts UTF-16 units per code point.
 */
#include "platform/credential_limits.hpp"

#include <cstdint>
#include <string>

namespace velmora::platform {
namespace {

using Kind = CredentialStoreError::Kind;

/// Walks the UTF-8 sequences of `bytes`; calls `on_code_point` with each
/// scalar value. False at the first malformed sequence.
template <typename F>
bool each_code_point(std::string_view bytes, F&& on_code_point) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto b0 = static_cast<unsigned char>(bytes[i]);
    std::uint32_t cp;
    std::size_t len;
    std::uint32_t min;
    // The lead byte fixes the sequence length and the smallest value that length may encode; `min`
    // later rejects overlong forms, e.g. C0 80 decodes to 0, below 0x80.
    if (b0 < 0x80) {
      cp = b0, len = 1, min = 0;
    } else if ((b0 & 0xE0) == 0xC0) {
      cp = b0 & 0x1F, len = 2, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      cp = b0 & 0x0F, len = 3, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      cp = b0 & 0x07, len = 4, min = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off by the end of the input fails rather than reading past it.
    if (i + len > bytes.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto b = static_cast<unsigned char>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    on_code_point(cp);
    i += len;
  }
  return true;
}

std::string too_long(std::string_view attribute, std::size_t limit) {
  return "Attribute '" + std::string(attribute) + "' is longer than platform limit of " + std::to_string(limit) +
         " chars";
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  return each_code_point(bytes, [](std::uint32_t) {});
}

std::optional<CredentialStoreError> check_entry_name(std::string_view entry) {
  // The length is counted in bytes, not characters, and is checked before emptiness and encoding.
  if (entry.size() > kMaxEntryNameBytes) return CredentialStoreError{Kind::TooLong, too_long("user", kMaxEntryNameBytes)};
  if (entry.empty()) return CredentialStoreError{Kind::Invalid, "Attribute target is invalid: cannot be empty"};
  // Secret Service attributes are D-Bus strings: UTF-8 without NUL.
  if (entry.find('\0') != std::string_view::npos || !is_utf8(entry)) {
    return CredentialStoreError{Kind::Invalid, "Attribute user is invalid: must be UTF-8 text without NUL"};
  }
  return std::nullopt;
}

std::optional<CredentialStoreError> check_entry_text(std::string_view text) {
  std::size_t units = 0;
  // Code points from U+10000 up take a surrogate pair, so two UTF-16 units; the rest take one.
  if (!each_code_point(text, [&](std::uint32_t cp) { units += cp >= 0x10000 ? 2 : 1; })) {
    return CredentialStoreError{Kind::BadEncoding, "Data is not UTF-8 encoded"};
  }
  // Each unit is two bytes: 1,280 characters below U+10000 give exactly 2,560 and pass, and one
  // more fails.
  if (units * 2 > kMaxSecretUtf16Bytes) return CredentialStoreError{Kind::TooLong, too_long("secret", kMaxSecretUtf16Bytes)};
  return std::nullopt;
}

}  // namespace velmora::platform
