/*
 * Decodes an update manifest's JSON body into an `UpdateManifest`. It reads `version`, `notes`,
 * `pub_date`, `url` and `signature` in that order and returns the first error it meets. Each
 * message names the offending key through `member_error`, and `url` must also pass `is_https_url`.
 */
#include "updater/manifest.hpp"

#include <fmt/format.h>

#include "gateway/http.hpp"

namespace velmora::updater {
namespace {

// For example, `member_error("url", "is missing")` gives "the update manifest's `url` is missing".
std::string member_error(std::string_view key, std::string_view fault) {
  return fmt::format("the update manifest's `{}` {}", key, fault);
}

std::expected<std::string, std::string> required_text(const util::Json& object, std::string_view key) {
  auto found = object.find(key);
  // An explicit null counts as missing for a required member.
  if (found == object.end() || found->is_null()) return std::unexpected(member_error(key, "is missing"));
  if (!found->is_string()) return std::unexpected(member_error(key, "is not a string"));
  return found->get<std::string>();
}

/// Absent and null both mean none.
std::expected<std::optional<std::string>, std::string> optional_text(const util::Json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return std::unexpected(member_error(key, "is not a string"));
  return found->get<std::string>();
}

}  // namespace

bool is_https_url(const std::string& url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return gateway::absolute_url_with_host(url);
}

std::expected<UpdateManifest, std::string> decode_manifest(std::string_view body) {
  auto parsed = util::parse_json(body);
  if (!parsed) return std::unexpected("the update manifest is not JSON: " + parsed.error());
  if (!parsed->is_object()) return std::unexpected(std::string("the update manifest is not a JSON object"));
  const util::Json& object = *parsed;

  UpdateManifest manifest;
  auto version = required_text(object, "version");
  if (!version) return std::unexpected(version.error());
  manifest.version = std::move(*version);
  auto notes = optional_text(object, "notes");
  if (!notes) return std::unexpected(notes.error());
  manifest.notes = std::move(*notes);
  auto pub_date = optional_text(object, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  manifest.pub_date = std::move(*pub_date);
  auto url = required_text(object, "url");
  if (!url) return std::unexpected(url.error());
  // The package is trusted for its signature, but like the manifest it comes
  // over https only, so that nobody on the way learns or steers what is fetched.
  if (!is_https_url(*url)) return std::unexpected(member_error("url", "is not an https URL"));
  manifest.url = std::move(*url);
  auto signature = required_text(object, "signature");
  if (!signature) return std::unexpected(signature.error());
  manifest.signature = std::move(*signature);
  // `parsed` is moved only after the last read through `object`, which refers to it. `raw` keeps
  // every member, including ones not decoded here.
  manifest.raw = std::move(*parsed);
  return manifest;
}

}  // namespace velmora::updater
