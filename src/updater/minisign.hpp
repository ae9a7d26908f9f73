#pragma once
// minisign signatures, checked with libsodium.
//
// A signature file has four lines:
//   untrusted comment: <text>            (not signed: only its presence is checked)
//   <Base64 of 74 bytes>                 algorithm (2), key id (8), Ed25519 signature (64)
//   trusted comment: <text>
//   <Base64 of 64 bytes>                 Ed25519 signature of the signature and the trusted comment's text
// The algorithm "ED" (what `minisign -S` makes) signs the BLAKE2b-512 hash of
// the file; the legacy "Ed" signs the file itself.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "app/update_key.hpp"

namespace velmora::updater {

enum class SignatureAlgorithm : std::uint8_t { Prehashed, Legacy };

struct MinisignSignature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
  /// Read little-endian, as minisign prints key ids.
  std::uint64_t key_id = 0;
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

/// Reads the text of a .minisig file (line ends LF or CRLF).
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

/// Checks a package as it arrives, piece by piece. A prehashed signature keeps
/// only the running hash; a legacy one keeps the whole package in memory,
/// since Ed25519 signs the message itself.
class PackageVerifier {
 public:
  /// Reads the signature and refuses one made by another key than `key`, so
  /// a package that cannot verify is refused before it is downloaded.
  static std::expected<PackageVerifier, std::string> create(std::string_view signature_text,
                                                            const app::UpdateKey& key);
  PackageVerifier(PackageVerifier&&) noexcept;
  PackageVerifier& operator=(PackageVerifier&&) noexcept;
  ~PackageVerifier();

  void update(std::string_view bytes);
  /// Both the package's signature and the global signature must verify;
  /// gives the trusted comment, which only then can be believed.
  std::expected<std::string, std::string> finish();

 private:
  struct State;
  explicit PackageVerifier(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace velmora::updater
