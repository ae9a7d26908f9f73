#include "commands/health_cmd.hpp"

#include <array>
#include <chrono>

#include "commands/dispatcher.hpp"
#include "gateway/http.hpp"

namespace velmora::commands {
namespace {

// The whole request, from connecting to the end of the body: a hanging
// gateway cannot hold the command longer.
constexpr std::chrono::milliseconds kTotalLimit{5000};

}  // namespace

std::string health_url(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string url(base);
  url += "/health";
  return url;
}

void gateway_health(Invocation& inv) {
  auto base = inv.required<std::string>("url");
  if (!base) return inv.reject(base.error());
  // No connect or read limit of its own: the total limit covers everything.
  auto client = gateway::HttpClient::create(gateway::HttpLimits{.connect = kTotalLimit, .read = std::nullopt});
  if (!client) return inv.reject(client.error());

  gateway::HttpRequest request;
  request.url = health_url(*base);
  request.total_limit = kTotalLimit;
  auto response = (*client)->perform(request);
  if (!response) return inv.reject(response.error().message);
  // Any status: the body alone decides.
  auto parsed = util::parse_json(response->body);
  if (!parsed) return inv.reject("error decoding response body: " + parsed.error());
  inv.resolve(util::sorted_keys(*parsed));
}

namespace {

constexpr std::array kRows{
    CommandSpec{"gateway_health", Mode::Async, &gateway_health},
};

}  // namespace

CommandTable health_commands() { return kRows; }

}  // namespace velmora::commands
