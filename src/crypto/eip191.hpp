#pragma once
// EIP-191 personal messages (version byte 0x45): what wallets sign when asked
// to "sign a message", as the sign-in and the pairing challenge do.

#include <expected>
#include <string>
#include <string_view>

#include "crypto/bytes.hpp"
#include "crypto/signer.hpp"

namespace velmora::crypto {

/// keccak-256 of "\x19Ethereum Signed Message:\n", the message length in
/// bytes as decimal text, and the message bytes.
Hash32 personal_message_hash(ByteView message);
Hash32 personal_message_hash(std::string_view message);

/// The signature text ("0x" + 130 lower-case digits, v = 27/28) of the
/// message's bytes (UTF-8 text is signed as its bytes), or the signer's error.
std::expected<std::string, std::string> sign_personal_message(const Signer& signer, std::string_view message);

}  // namespace velmora::crypto
