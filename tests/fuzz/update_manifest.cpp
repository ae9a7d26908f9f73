// The update manifest (road 0) and semantic versions (road 1: up to three
// versions, one a line). Precedence must be an order: reflexive,
// antisymmetric and transitive on whatever versions read.

#include <compare>
#include <optional>
#include <vector>

#include "fuzz_input.hpp"
#include "updater/manifest.hpp"
#include "updater/version.hpp"

using namespace velmora;
using updater::Version;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  if (in.select(2) == 0) {
    auto manifest = updater::decode_manifest(in.rest());
    if (manifest) {
      (void)updater::parse_version(manifest->version);
      fuzz::require(updater::is_https_url(manifest->url));
    }
    return 0;
  }
  std::vector<Version> versions;
  for (int i = 0; i < 3 && !in.rest().empty(); ++i) {
    std::string_view text = in.until('\n');
    (void)updater::is_https_url(std::string(text));
    if (auto version = updater::parse_version(text)) versions.push_back(std::move(*version));
  }
  for (const Version& a : versions) {
    fuzz::require((a <=> a) == 0);
    for (const Version& b : versions) {
      auto ab = a <=> b, ba = b <=> a;
      fuzz::require((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0));
      for (const Version& c : versions) {
        if (ab <= 0 && (b <=> c) <= 0) fuzz::require((a <=> c) <= 0);
      }
    }
  }
  return 0;
}
