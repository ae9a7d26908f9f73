#pragma once
// The console's build output, compiled into the program as Brotli streams.

#include <cstddef>
#include <span>
#include <string_view>

namespace velmora::app {

struct EmbeddedAsset {
  std::string_view path;  // key: the file's path in the build output, beginning with "/"
  const unsigned char* data;
  std::size_t size;          // compressed
  std::size_t decoded_size;  // as built
};

std::span<const EmbeddedAsset> embedded_assets();

/// `'sha256-<base64>'` of the decoded script.
std::string_view embedded_script_hash();

}  // namespace velmora::app
