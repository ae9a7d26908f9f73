#pragma once
// Lookup of the embedded console files by request path.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/embedded_assets.hpp"

namespace velmora::app {

/// Decodes one Brotli stream; nothing when the stream is corrupt or truncated.
std::optional<std::string> brotli_decode(std::span<const unsigned char> stream);

/// Decodes %XX escapes; malformed escapes stay as they are.
std::string percent_decode(std::string_view text);

/// A content type the web view accepts for the file.
std::string_view content_type_for(std::string_view path);

struct ServedAsset {
  std::string key;  // the table key that answered
  std::string bytes;
  std::string_view content_type;
};

class AssetSet {
 public:
  explicit AssetSet(std::span<const EmbeddedAsset> table) : table_(table) {}

  /// The entry under `key` (normalised to begin with "/").
  const EmbeddedAsset* find(std::string_view key) const;

  /// Resolves a request path (fallbacks to the page included) and decodes the file.
  std::expected<ServedAsset, std::string> serve(std::string_view request_path) const;

  std::span<const EmbeddedAsset> table() const { return table_; }

 private:
  std::span<const EmbeddedAsset> table_;
};

}  // namespace velmora::app
