/*
 * Talks to a local Ollama server over HTTP and turns its answers into JSON or into messages for
 * the operator. Every request goes through ollama_get_json, which builds a fresh client per call,
 * sends one GET bounded by a five-second total limit, and sorts the outcome into unreachable,
 * non-2xx, unparsable or parsed. ollama_version and ollama_model_names strip trailing slashes from
 * a base URL, append an API path, and reduce the JSON to a probe or a list of names. reason_phrase
 * and status_text word non-2xx statuses for the messages.
 */
#include "node_sidecar/ollama.hpp"

#include <chrono>

#include <fmt/format.h>

#include "gateway/http.hpp"
#include "util/text.hpp"

namespace velmora::node_sidecar {
namespace {

// Used both as the connect limit and as the request's total limit, so no request waits longer than
// five seconds.
constexpr std::chrono::milliseconds kRequestLimit{5000};

// For example, 404 gives "404 Not Found", while 299 has no phrase and gives just "299".
std::string status_text(std::uint16_t status) {
  std::string_view reason = reason_phrase(status);
  return reason.empty() ? fmt::format("{}", status) : fmt::format("{} {}", status, reason);
}

// Only 200 to 299 count as success; status_text words every other code for the failure message.
bool success(std::uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace

// Absent texts become JSON null, so all three keys are present in every result.
util::Json to_json(const OllamaProbe& probe) {
  util::Json out = util::Json::object();
  out["ok"] = probe.ok;
  out["version"] = probe.version ? util::Json(*probe.version) : util::Json(nullptr);
  out["error"] = probe.error ? util::Json(*probe.error) : util::Json(nullptr);
  return out;
}

std::string trim_trailing_slashes(std::string_view text) {
  text = util::trim(text);
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

// The default case returns an empty view, which status_text checks for before adding a phrase.
std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

std::expected<util::Json, std::string> ollama_get_json(const std::string& url) {
  // The total limit is the only one: the connect limit never ends a request before it.
  auto client = gateway::HttpClient::create(gateway::HttpLimits{.connect = kRequestLimit, .read = std::nullopt});
  if (!client) return std::unexpected("http client unavailable: " + client.error());
  gateway::HttpRequest request;
  request.url = url;
  request.total_limit = kRequestLimit;
  auto response = (*client)->perform(request);

  // With no response head the server never answered, so the message says it is unreachable rather
  // than quoting a status.
  if (!response && !response.error().head_received) {
    return std::unexpected(fmt::format("Ollama not reachable at {}: {}", url, response.error().message));
  }
  // A failed exchange that did receive its head still carries the status, so a 500 whose body
  // broke off is reported as 500, not as a transport error.
  std::uint16_t status = response ? response->status : response.error().status;
  if (!success(status)) return std::unexpected(fmt::format("Ollama responded {} at {}", status_text(status), url));
  auto non_json = [&](std::string_view why) {
    return std::unexpected(fmt::format("Ollama returned a non-JSON payload at {}: {}", url, why));
  };
  // A 2xx status whose body was cut short is reported as a non-JSON payload, with the transport
  // message as the reason.
  if (!response) return non_json(response.error().message);  // the body was cut short
  auto value = util::parse_json_without_bom(response->body);
  if (!value) return non_json(value.error());
  return std::move(*value);
}

OllamaProbe ollama_version(std::string_view base_url) {
  auto answer = ollama_get_json(trim_trailing_slashes(base_url) + "/api/version");
  if (!answer) return OllamaProbe{.ok = false, .version = std::nullopt, .error = std::move(answer.error())};
  // ok is true for any JSON body, even one that is not an object or has no string version; version
  // then stays empty.
  OllamaProbe probe{.ok = true};
  if (answer->is_object()) {
    auto version = answer->find("version");
    if (version != answer->end() && version->is_string()) probe.version = version->get<std::string>();
  }
  return probe;
}

// For example, {"models":[{"name":"a"},5,{"name":7}]} gives just ["a"].
std::vector<std::string> model_names(const util::Json& tags) {
  std::vector<std::string> names;
  if (!tags.is_object()) return names;
  auto models = tags.find("models");
  if (models == tags.end() || !models->is_array()) return names;
  for (const auto& entry : *models) {
    if (!entry.is_object()) continue;
    auto name = entry.find("name");
    if (name != entry.end() && name->is_string()) names.push_back(name->get<std::string>());
  }
  return names;
}

std::vector<std::string> ollama_model_names(std::string_view base_url) {
  auto answer = ollama_get_json(trim_trailing_slashes(base_url) + "/api/tags");
  // Every failure collapses to an empty list, so the caller cannot tell an unreachable server from
  // one with no models.
  if (!answer) return {};
  return model_names(*answer);
}

}  // namespace velmora::node_sidecar
