/*
 * Decodes and encodes UTF-8 one code point at a time. Every other routine here steps through text
 * with `decode_utf8`, which sets `length` to 1 before checking, so the lossy decoder, the trimmer
 * and the counters pass over an invalid byte singly. An environment value is copied and accepted
 * only when the whole text decodes.
 */
#include "util/text.hpp"

#include <cstdlib>

namespace velmora::util {

std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& length) {
  length = 1;
  if (text.empty()) return std::nullopt;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return lead;
  std::size_t need;
  char32_t c;
  char32_t min;
  // The lead byte fixes the sequence length and its payload bits; 0xC0, 0xC1 and 0xF5 to 0xFF
  // never start a sequence, and a continuation byte cannot lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, c = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, c = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, c = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < need + 1) return std::nullopt;
  for (std::size_t i = 1; i <= need; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  // Catches overlong three- and four-byte forms, values past U+10FFFF and surrogates. Example: E2
  // 82 AC builds 0x2, then 0x82, then 0x20AC, which is at least 0x800, so length is 3.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  length = need + 1;
  return c;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len = 1;
    if (decode_utf8(bytes.substr(i), len)) {
      out.append(bytes.substr(i, len));
    } else {
      // A cut-off sequence gives one replacement per byte: a trailing E2 82 becomes two.
      out += "\xEF\xBF\xBD";
    }
    i += len;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // Example: 0xE9 gives 0xC0|3 = C3, then 0x80|0x29 = A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string_view trim(std::string_view text) {
  // From the front: whole code points.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t len = 1;
    auto c = decode_utf8(text.substr(start), len);
    if (!c || !is_white_space(*c)) break;
    start += len;
  }
  // From the back: step to the start of the last code point.
  std::size_t end = text.size();
  while (end > start) {
    std::size_t lead = end - 1;
    while (lead > start && end - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    std::size_t len = 1;
    auto c = decode_utf8(text.substr(lead, end - lead), len);
    if (!c || len != end - lead || !is_white_space(*c)) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    std::size_t len = 1;
    decode_utf8(text.substr(i), len);
    i += len;
  }
  return count;
}

std::string_view first_code_points(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count) {
    std::size_t len = 1;
    decode_utf8(text.substr(i), len);
    i += len;
  }
  return text.substr(0, i);
}

}  // namespace velmora::util

namespace velmora::util {

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = 0;
    if (!decode_utf8(text, length)) return false;
    text.remove_prefix(length);
  }
  return true;
}

}  // namespace velmora::util
