#pragma once
// The update manifest: one JSON object at the compiled-in endpoint naming the
// newest release (docs/UPDATES.md has the format).

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace velmora::updater {

struct UpdateManifest {
  /// A semantic version, as given.
  std::string version;
  /// Release notes, as given.
  std::optional<std::string> notes;
  /// When the release was published, as given.
  std::optional<std::string> pub_date;
  /// Where the package is: https only, as the manifest itself.
  std::string url;
  /// The whole text of the package's .minisig file.
  std::string signature;
  /// The manifest as received.
  util::Json raw;
};

/// Reads a manifest body; the error names the member at fault.
std::expected<UpdateManifest, std::string> decode_manifest(std::string_view body);

/// Whether `url` is an absolute https URL with a host.
bool is_https_url(const std::string& url);

}  // namespace velmora::updater
