#pragma once
// The updater's public key: a minisign public-key file given as Base64 text.
// Decoded, the file is a comment line ("untrusted comment: minisign public key
// <KEYID>") and a line holding the Base64 of the 42-byte key record: the
// algorithm tag "Ed", the 8-byte key id, the 32-byte Ed25519 public key.
//
// Everything here is constexpr so that the compiled-in key is checked when the
// program is compiled, not when the first update arrives.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace velmora::app {

struct UpdateKey {
  /// The key id as minisign prints it: the record's 8 bytes read little-endian.
  std::uint64_t key_id;
  std::array<std::uint8_t, 32> public_key;
};

enum class UpdateKeyError {
  wrong_length,     // not 152 characters
  bad_base64,       // the text is not Base64
  not_a_key_file,   // no comment line followed by a key line
  bad_record,       // the key line is not the Base64 of 42 bytes
  wrong_algorithm,  // the record is not tagged "Ed"
};

inline constexpr std::size_t kUpdateKeyTextLength = 152;

constexpr std::string_view describe(UpdateKeyError error) {
  switch (error) {
    case UpdateKeyError::wrong_length:
      return "the update key is not 152 characters of Base64 text";
    case UpdateKeyError::bad_base64:
      return "the update key is not valid Base64";
    case UpdateKeyError::not_a_key_file:
      return "the update key is not a minisign public-key file (a comment line, then the key line)";
    case UpdateKeyError::bad_record:
      return "the update key's key line is not the Base64 of a 42-byte key record";
    case UpdateKeyError::wrong_algorithm:
      return "the update key is not an Ed25519 minisign key";
  }
  return "the update key is unreadable";
}

namespace detail {

constexpr int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

/// Standard Base64 with padding into `out`; the decoded length, or nothing for
/// text that is not canonical Base64 or does not fit.
template <std::size_t N>
constexpr std::optional<std::size_t> decode_base64(std::string_view text, std::array<std::uint8_t, N>& out) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  std::size_t length = text.size() / 4 * 3 - padding;
  if (length > N) return std::nullopt;
  std::size_t written = 0;
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    int value = base64_value(text[i]);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    if (++count == 4) {
      out[written++] = static_cast<std::uint8_t>(bits >> 16);
      out[written++] = static_cast<std::uint8_t>(bits >> 8);
      out[written++] = static_cast<std::uint8_t>(bits);
      bits = 0;
      count = 0;
    }
  }
  // The last group: 2 or 3 characters whose unused low bits must be zero.
  if (count == 2) {
    if (bits & 0xf) return std::nullopt;
    out[written++] = static_cast<std::uint8_t>(bits >> 4);
  } else if (count == 3) {
    if (bits & 0x3) return std::nullopt;
    out[written++] = static_cast<std::uint8_t>(bits >> 10);
    out[written++] = static_cast<std::uint8_t>(bits >> 2);
  }
  return written;
}

}  // namespace detail

/// Reads the key out of its Base64 key-file text. The comment line is not
/// trusted (minisign does not sign it), so only its presence is checked.
constexpr std::expected<UpdateKey, UpdateKeyError> decode_update_key(std::string_view text) {
  if (text.size() != kUpdateKeyTextLength) return std::unexpected(UpdateKeyError::wrong_length);

  std::array<std::uint8_t, kUpdateKeyTextLength / 4 * 3> file{};
  auto file_length = detail::decode_base64(text, file);
  if (!file_length) return std::unexpected(UpdateKeyError::bad_base64);
  std::array<char, file.size()> chars{};
  for (std::size_t i = 0; i < *file_length; ++i) chars[i] = static_cast<char>(file[i]);
  std::string_view lines(chars.data(), *file_length);

  constexpr std::string_view kCommentPrefix = "untrusted comment: ";
  auto newline = lines.find('\n');
  if (!lines.starts_with(kCommentPrefix) || newline == std::string_view::npos)
    return std::unexpected(UpdateKeyError::not_a_key_file);
  auto key_line = lines.substr(newline + 1);
  if (key_line.ends_with('\n')) key_line.remove_suffix(1);
  if (key_line.ends_with('\r')) key_line.remove_suffix(1);
  if (key_line.empty() || key_line.find('\n') != std::string_view::npos)
    return std::unexpected(UpdateKeyError::not_a_key_file);

  std::array<std::uint8_t, 42> record{};
  auto record_length = detail::decode_base64(key_line, record);
  if (!record_length || *record_length != record.size()) return std::unexpected(UpdateKeyError::bad_record);
  if (record[0] != 'E' || record[1] != 'd') return std::unexpected(UpdateKeyError::wrong_algorithm);

  UpdateKey key{};
  for (int i = 7; i >= 0; --i) key.key_id = (key.key_id << 8) | record[2 + i];
  for (std::size_t i = 0; i < key.public_key.size(); ++i) key.public_key[i] = record[10 + i];
  return key;
}

}  // namespace velmora::app
