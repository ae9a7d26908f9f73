// The streamed chat completion: `gateway_chat_stream` sends the caller's chat
// request to the gateway and relays the answer as ChatStreamEvent messages into
// the caller's channel; its own reply (null, or the error) comes when the
// stream is over, after the terminal event.
//
// Arguments are read in order (bodyJson, channel, authKind, token, baseUrl);
// then the client, the credential choice, and only then the body's own checks.
// Every failure after the credential choice carries its fallback note.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/gateway_commands.hpp"
#include "commands/gateway_frame.hpp"
#include "gateway/chat_stream.hpp"

namespace velmora::commands {
namespace {

bool read_text(Invocation& inv, std::string_view key, std::optional<std::string>& out) {
  auto value = inv.optional<std::string>(key);
  if (!value) {
    inv.reject(value.error());
    return false;
  }
  out = std::move(*value);
  return true;
}

void gateway_chat_stream(Invocation& inv) {
  auto body_json = inv.required<std::string>("bodyJson");
  if (!body_json) return inv.reject(body_json.error());
  auto channel = inv.channel("channel");
  if (!channel) return inv.reject(channel.error());
  std::optional<std::string> auth_kind, token, base_url;
  if (!read_text(inv, "authKind", auth_kind) || !read_text(inv, "token", token) ||
      !read_text(inv, "baseUrl", base_url)) {
    return;
  }
  auto client = gateway_client_for(inv, base_url);
  if (!client) return;
  auto choice = resolve_auth(inv, *client, auth_kind, token);
  if (!choice) return;
  auto body = gateway::chat_request_body(*body_json);
  if (!body) return reject_annotated(inv, body.error(), choice->note);

  // This pool thread is held for the whole stream; a failed send is ignored.
  std::shared_ptr<Channel> out = *channel;
  auto outcome = gateway::stream_chat(*client, choice->auth, *body, [&out](const gateway::ChatStreamEvent& event) {
    try {
      out->send(gateway::write_event(event));
    } catch (...) {  // a delivery failure never stops the stream
    }
  });
  if (!outcome) return reject_annotated(inv, outcome.error(), choice->note);
  inv.resolve(json(nullptr));
}

constexpr std::array kCommands{
    CommandSpec{"gateway_chat_stream", Mode::Async, &gateway_chat_stream, true},
};

}  // namespace

CommandTable gateway_stream_commands() { return kCommands; }

}  // namespace velmora::commands
