#pragma once
// The limits every credential store body checks before it touches its store.
// They are the Windows Credential Manager's (user name 513 bytes, secret 2,560
// bytes once encoded as UTF-16), applied on every platform, so that an entry
// written here could be written there too and every body refuses the same
// entries with the same texts.

#include <optional>
#include <string_view>

#include "platform/credential_store.hpp"

namespace velmora::platform {

inline constexpr std::size_t kMaxEntryNameBytes = 513;
inline constexpr std::size_t kMaxSecretUtf16Bytes = 2560;

/// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
/// nothing above U+10FFFF).
bool is_utf8(std::string_view bytes);

/// The entry name's error, if the store cannot address it: longer than 513
/// bytes (TooLong), empty, not UTF-8 or holding a NUL (Invalid).
std::optional<CredentialStoreError> check_entry_name(std::string_view entry);

/// The error of a text to be stored, if any: not UTF-8 (BadEncoding), longer
/// than 2,560 bytes as UTF-16 (TooLong).
std::optional<CredentialStoreError> check_entry_text(std::string_view text);

}  // namespace velmora::platform
