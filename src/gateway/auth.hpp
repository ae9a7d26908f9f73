#pragma once
// The credential of one gateway request.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/secret.hpp"

namespace velmora::gateway {

class GatewayAuth {
 public:
  enum class Kind : std::uint8_t { None, Cookie, Bearer };

  static GatewayAuth none() { return GatewayAuth(Kind::None, util::Secret()); }
  /// Sent as the cookie `velm_session`.
  static GatewayAuth cookie(util::Secret token) { return GatewayAuth(Kind::Cookie, std::move(token)); }
  /// Sent after "Bearer " in the Authorization header.
  static GatewayAuth bearer(util::Secret token) { return GatewayAuth(Kind::Bearer, std::move(token)); }

  Kind kind() const { return kind_; }
  const util::Secret& token() const { return token_; }

  /// What stands for this credential in cache keys: "none", or "cookie:" or
  /// "bearer:" and the FNV-1a-64 hash of the token as 16 hex digits. The token
  /// itself never appears.
  std::string cache_key() const;

 private:
  GatewayAuth(Kind kind, util::Secret token) : kind_(kind), token_(std::move(token)) {}
  Kind kind_;
  util::Secret token_;
};

/// The published 64-bit FNV-1a hash.
std::uint64_t fnv1a_64(std::string_view bytes);

}  // namespace velmora::gateway
