#pragma once
// The operating system's credential store: secret texts addressed by an entry
// name ("node-key", "gateway-session", …) under the program's one service name.
// On Linux this is the Secret Service (libsecret); tests use an in-memory store.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/secret.hpp"

namespace velmora::platform {

struct CredentialStoreError {
  enum class Kind : std::uint8_t {
    /// The store cannot be reached (no session bus, no Secret Service, locked and no prompt possible).
    Unavailable,
    /// The store answered with a failure.
    Failure,
    /// A stored value is not valid UTF-8.
    BadEncoding,
    /// An entry name or value exceeds a limit of the store.
    TooLong,
    /// An entry name the store cannot address (empty).
    Invalid,
  };
  Kind kind;
  /// The store's own description of the failure; never contains the secret.
  std::string text;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  /// The entry's text exactly as stored, or nullopt when there is no such entry.
  virtual std::expected<std::optional<util::Secret>, CredentialStoreError> get(std::string_view entry) = 0;
  /// Creates or replaces the entry.
  virtual std::expected<void, CredentialStoreError> set(std::string_view entry, const util::Secret& text) = 0;
  /// Deletes the entry; an entry that does not exist counts as deleted.
  virtual std::expected<void, CredentialStoreError> remove(std::string_view entry) = 0;
};

}  // namespace velmora::platform
