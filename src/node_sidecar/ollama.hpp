#pragma once
// The local Ollama server, the node's inference back end: its version (the
// check before a launch and the console's preflight) and its models.
//
// Every request has a client of its own with a 5-second limit on the whole
// exchange, from connecting until the body has been read, and sends no
// headers of its own. Nothing is kept between calls. The functions block the
// calling thread (a pool thread) for at most that limit.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace velmora::node_sidecar {

/// What the version request found.
struct OllamaProbe {
  /// Ollama answered with a 2xx status and a JSON body.
  bool ok = false;
  /// The body's string member `version`, when there is one.
  std::optional<std::string> version;
  /// The failure's message when `ok` is false.
  std::optional<std::string> error;
};

/// {ok, version, error} in that order, absent texts as null.
util::Json to_json(const OllamaProbe& probe);

/// The text without White_Space at either end, then without every "/" at its
/// end ("\\" is not a slash here).
std::string trim_trailing_slashes(std::string_view text);

/// The standard reason phrase of an HTTP status ("Not Found" for 404); empty
/// for a code that has none.
std::string_view reason_phrase(std::uint16_t status);

/// GET `url` and its body as JSON (any value). Failures:
/// "http client unavailable: {e}", "Ollama not reachable at {url}: {e}" (no
/// answer), "Ollama responded {code} {reason} at {url}" (not 2xx),
/// "Ollama returned a non-JSON payload at {url}: {e}".
std::expected<util::Json, std::string> ollama_get_json(const std::string& url);

/// Asks `<base>/api/version` (the base without trailing slashes); never fails:
/// a failure is reported inside the probe.
OllamaProbe ollama_version(std::string_view base_url);

/// The names in a `/api/tags` answer: the string `name` of each object in its
/// `models` array, in order, empty and repeated names kept, other entries
/// skipped; nothing when the answer has no such array.
std::vector<std::string> model_names(const util::Json& tags);

/// The models of the server at `base_url` (`<base>/api/tags`); an empty list
/// when it cannot be asked or its answer has none.
std::vector<std::string> ollama_model_names(std::string_view base_url);

}  // namespace velmora::node_sidecar
