#pragma once
// Text helpers. Trimming removes the characters of the Unicode White_Space
// property, not only ASCII spaces.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::util {

/// Whether `code_point` has the Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

/// `text` without White_Space at either end. Bytes that are not valid UTF-8
/// are never trimmed.
std::string_view trim(std::string_view text);

/// Decodes one UTF-8 sequence at the front of `text`; nullopt when it is not
/// valid (overlong, surrogate, beyond U+10FFFF, cut short). `length` gets its size.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& length);

/// An environment variable as it is now; nullopt when it is unset or not valid UTF-8.
std::optional<std::string> environment_text(const char* name);

/// Whether every byte of `text` belongs to a valid UTF-8 sequence.
bool is_valid_utf8(std::string_view text);

/// `bytes` as UTF-8 text: each byte that starts no valid sequence becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

/// Appends the UTF-8 form of `c`.
void append_utf8(std::string& out, char32_t c);

/// The number of code points (invalid bytes count one each).
std::size_t count_code_points(std::string_view text);

/// The first `n` code points of `text` (invalid bytes count one each).
std::string_view first_code_points(std::string_view text, std::size_t n);

}  // namespace velmora::util
