/*
 * Parses the four-line text of a minisign signature and checks a package against it with
 * libsodium. `PackageVerifier::create` parses the text, refuses a key id other than the trusted
 * key's and starts a BLAKE2b-512 hash. `update` then feeds each downloaded piece either into that
 * hash (prehashed "ED") or into an in-memory copy of the package (legacy "Ed"). `finish` verifies
 * the Ed25519 signature over the digest or the whole package, then the global signature over the
 * signature bytes followed by the trusted comment. It comes last, after every piece, since it
 * finalizes the hash state.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <optional>
#include <vector>

#include <fmt/format.h>

namespace velmora::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

std::string malformed(std::string_view reason) {
  return fmt::format("the package signature is not a minisign signature ({})", reason);
}

/// The lines of the text without their ends; a last line end adds no line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // With no '\n' left, `end` is npos and `substr` takes the rest. For "a\r\nb\n" the lines are
    // "a" and "b": after the last '\n' the text is empty and the loop stops.
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Only one '\r' is removed, so CRLF and LF endings read the same.
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The decoded length must be exactly N, so a shorter line is refused rather than leaving trailing
// zero bytes in the array.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_exactly(std::string_view base64) {
  std::array<std::uint8_t, N> bytes{};
  auto length = app::detail::decode_base64(base64, bytes);
  if (!length || *length != N) return std::nullopt;
  return bytes;
}

// Called at the start of `create`, before any hashing or verification.
void sodium_ready() {
  // Thread-safe and idempotent; it only fails when no source of randomness
  // exists, which verification does not need.
  static const int ready = sodium_init();
  (void)ready;
}

}  // namespace

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.empty() || !lines[0].starts_with(kUntrustedPrefix)) return std::unexpected(malformed("no untrusted comment line"));
  if (lines.size() < 2) return std::unexpected(malformed("no signature line"));
  // The 74 bytes are 2 of algorithm, 8 of key id and 64 of Ed25519 signature.
  auto record = decode_exactly<74>(lines[1]);
  if (!record) return std::unexpected(malformed("the signature line is not the Base64 of 74 bytes"));
  if (lines.size() < 3 || !lines[2].starts_with(kTrustedPrefix)) return std::unexpected(malformed("no trusted comment line"));
  if (lines.size() < 4) return std::unexpected(malformed("no global signature line"));
  auto global = decode_exactly<64>(lines[3]);
  if (!global) return std::unexpected(malformed("the global signature line is not the Base64 of 64 bytes"));
  if (lines.size() > 4) return std::unexpected(malformed("text after the global signature"));

  MinisignSignature signature;
  // The first two bytes pick the algorithm; any other pair is refused.
  if ((*record)[0] == 'E' && (*record)[1] == 'D') {
    signature.algorithm = SignatureAlgorithm::Prehashed;
  } else if ((*record)[0] == 'E' && (*record)[1] == 'd') {
    signature.algorithm = SignatureAlgorithm::Legacy;
  } else {
    return std::unexpected(std::string("the package signature uses an unknown algorithm"));
  }
  // Bytes 2 to 9 are read little-endian: the loop starts at the last byte, so byte 2 ends up
  // lowest. Bytes 01 00 00 00 00 00 00 00 give key id 1.
  for (int i = 7; i >= 0; --i) signature.key_id = (signature.key_id << 8) | (*record)[2 + i];
  // Bytes 10 to 73 are the 64-byte signature, filling `signature.signature` exactly.
  std::copy(record->begin() + 10, record->end(), signature.signature.begin());
  // Only the text after the prefix is kept, since the global signature covers that text and not
  // the prefix.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  signature.global_signature = *global;
  return signature;
}

struct PackageVerifier::State {
  MinisignSignature signature;
  app::UpdateKey key;
  crypto_generichash_state hash;
  std::string message;  // the whole package, for a legacy signature only
};

PackageVerifier::PackageVerifier(std::unique_ptr<State> state) : state_(std::move(state)) {}
PackageVerifier::PackageVerifier(PackageVerifier&&) noexcept = default;
PackageVerifier& PackageVerifier::operator=(PackageVerifier&&) noexcept = default;
PackageVerifier::~PackageVerifier() = default;

std::expected<PackageVerifier, std::string> PackageVerifier::create(std::string_view signature_text,
                                                                    const app::UpdateKey& key) {
  sodium_ready();
  auto signature = parse_minisign_signature(signature_text);
  if (!signature) return std::unexpected(std::move(signature.error()));
  // Refusing here means a package signed by another key is never fetched.
  if (signature->key_id != key.key_id) {
    return std::unexpected(fmt::format("the package was signed with another key (key id {:016X}, the program trusts {:016X})",
                                       signature->key_id, key.key_id));
  }
  auto state = std::make_unique<State>();
  state->signature = std::move(*signature);
  state->key = key;
  // No key and a 64-byte output: the BLAKE2b-512 digest that an "ED" signature covers.
  crypto_generichash_init(&state->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  return PackageVerifier(std::move(state));
}

void PackageVerifier::update(std::string_view bytes) {
  // The legacy algorithm signs the message itself, so every piece is kept; the prehashed one keeps
  // only the running hash.
  if (state_->signature.algorithm == SignatureAlgorithm::Legacy) {
    state_->message.append(bytes);
  } else {
    crypto_generichash_update(&state_->hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
}

std::expected<std::string, std::string> PackageVerifier::finish() {
  const MinisignSignature& signature = state_->signature;
  const unsigned char* key = state_->key.public_key.data();
  int verified = -1;
  if (signature.algorithm == SignatureAlgorithm::Legacy) {
    verified = crypto_sign_verify_detached(signature.signature.data(),
                                           reinterpret_cast<const unsigned char*>(state_->message.data()),
                                           state_->message.size(), key);
  } else {
    // The digest is the message that a prehashed signature signs.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state_->hash, digest.data(), digest.size());
    verified = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key);
  }
  if (verified != 0) return std::unexpected(std::string("the package signature does not verify"));

  // The trusted comment is signed together with the signature itself.
  std::string global(signature.signature.begin(), signature.signature.end());
  // The global message is the 64 signature bytes followed by the trusted comment's text, so
  // neither can be swapped without this check failing.
  global += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key) != 0) {
    return std::unexpected(std::string("the trusted comment of the package signature does not verify"));
  }
  // Returned only once both signatures have verified.
  return signature.trusted_comment;
}

}  // namespace velmora::updater
