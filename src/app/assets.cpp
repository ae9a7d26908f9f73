/*
 * Serves the embedded console files, which are stored Brotli-compressed in a table of path-keyed
 * entries. `AssetSet::serve` trims one trailing slash from the request path, percent-decodes it
 * and tries a chain of candidate keys through `find`, a linear scan that adds a leading "/" to
 * each key. It decodes the first entry that matches with `brotli_decode` and labels it using
 * `content_type_for`. A failed lookup or a failed decode comes back as an error string rather than
 * an exception.
 */
#include "app/assets.hpp"

#include <array>

#include <brotli/decode.h>

namespace velmora::app {

// Output is produced in 64 KiB rounds. The loop keeps going while the decoder reports that its
// output buffer is full. It stops on success, on an error, or when the decoder needs more input,
// which happens when the stream is truncated.
std::optional<std::string> brotli_decode(std::span<const unsigned char> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  std::array<std::uint8_t, 64 * 1024> buffer{};
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = buffer.data();
    std::size_t avail_out = buffer.size();
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Only the bytes written in this round are appended. For example, if 1,000 bytes were
    // produced, avail_out has dropped from 65,536 to 64,536 and 1,000 bytes are added.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
  }
  BrotliDecoderDestroyInstance(state);
  // A stream that decodes completely but leaves unread bytes behind (avail_in != 0) is also
  // rejected. So trailing data after a valid stream counts as corrupt.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

namespace {
// Returns -1 for anything that is not a hex digit, so the caller can reject the escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two more characters after the '%'. For "a%2" nothing decodes and the text is
    // copied as it is; "%41" becomes "A" and i skips past both digits.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The suffix checks are case-sensitive, so "LOGO.PNG" falls through to octet-stream. ".mjs" needs
// its own check because it does not end in ".js".
std::string_view content_type_for(std::string_view path) {
  auto ends = [&](std::string_view ext) { return path.ends_with(ext); };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

// The result points into the table that the span refers to, so it stays valid only as long as that
// storage does. Keys are compared exactly, with no case folding.
const EmbeddedAsset* AssetSet::find(std::string_view key) const {
  std::string normalised;
  if (!key.starts_with('/')) {
    normalised = "/";
    normalised += key;
    // `key` now views the local `normalised` string, which lives until the function returns, so
    // the view is still valid inside the loop.
    key = normalised;
  }
  for (const EmbeddedAsset& asset : table_) {
    if (asset.path == key) return &asset;
  }
  return nullptr;
}

std::expected<ServedAsset, std::string> AssetSet::serve(std::string_view request_path) const {
  std::string_view trimmed = request_path;
  // Only one trailing slash is removed, and this happens before percent-decoding, so an escaped
  // "%2F" at the end is not trimmed.
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);

  std::string key;
  // A bare "/" trims down to an empty path, which is served as the index page.
  if (path.empty()) {
    key = "index.html";
  } else {
    key = path.starts_with('/') ? path.substr(1) : path;
  }

  // Candidates are tried in order: the exact file, then the name plus ".html", then a folder
  // index, then the top page. For example, "/docs/" tries "/docs", "/docs.html",
  // "/docs/index.html" and finally "/index.html". Because of the last fallback, unknown paths
  // still get the page whenever the table holds "/index.html".
  const EmbeddedAsset* asset = find(key);
  if (asset == nullptr) asset = find(key + ".html");
  if (asset == nullptr) asset = find(key + "/index.html");
  if (asset == nullptr) asset = find("index.html");
  if (asset == nullptr) return std::unexpected("asset not found: " + std::string(request_path));

  auto bytes = brotli_decode({asset->data, asset->size});
  if (!bytes) return std::unexpected("asset is corrupt: " + std::string(asset->path));
  return ServedAsset{std::string(asset->path), std::move(*bytes), content_type_for(asset->path)};
}

}  // namespace velmora::app
