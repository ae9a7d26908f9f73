#pragma once
// The streamed chat completion: the request body (streaming forced on, keys
// sorted), the server-sent-event frame parser, and the stream read that turns
// the gateway's answer into ChatStreamEvent messages.
//
// Threads: `stream_chat` blocks its thread (a pool thread) for the whole
// stream; it holds no lock while the request is sent or the body is read.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "gateway/auth.hpp"
#include "gateway/client.hpp"
#include "gateway/error.hpp"
#include "gateway/headers.hpp"
#include "util/json.hpp"

namespace velmora::gateway {

/// The path of the chat completions.
inline constexpr std::string_view kChatCompletionsPath = "/v1/chat/completions";
/// The message of a body read that failed after the head.
inline constexpr std::string_view kBodyReadFailed = "error decoding response body";
/// The message of an in-stream error that names none.
inline constexpr std::string_view kInStreamDispatchError = "in-stream dispatch error";

/// The caller's body text as the object to send: trimmed, parsed, an object,
/// with `stream` set to true and the keys of every object sorted.
std::expected<util::Json, GatewayError> chat_request_body(std::string_view body_json);

/// One item of a parsed frame.
struct StreamItem {
  enum class Kind : std::uint8_t { Delta, FinishReason, Done, Error };
  Kind kind;
  /// The delta text, the finish reason or the error message; empty for Done.
  std::string text;
  bool operator==(const StreamItem&) const = default;
};

/// Cuts frames (ended by two adjacent line feeds only) out of the body bytes
/// as they arrive and parses their `data:` lines.
class FrameParser {
 public:
  /// Appends `chunk` and returns the items of every frame it completes. An
  /// in-stream error is the last item: the frames after it are not parsed.
  std::vector<StreamItem> feed(std::string_view chunk);
  /// The bytes of the unfinished frame.
  const std::string& pending() const { return pending_; }

 private:
  std::string pending_;
};

/// The items of one complete frame (its bytes, with the ending line feeds).
/// `error` tells whether it ended with an in-stream error.
std::vector<StreamItem> parse_frame(std::string_view frame, bool& error);

/// The messages of the chat channel.
struct FirstFrameEvent {
  std::optional<std::string> job_id;
  std::optional<std::string> quota_tier;
  std::optional<std::uint64_t> quota_remaining_jobs;
  std::optional<std::uint64_t> quota_remaining_tokens;
  bool operator==(const FirstFrameEvent&) const = default;
};
struct DeltaEvent {
  std::string content;
  bool operator==(const DeltaEvent&) const = default;
};
struct DoneEvent {
  std::optional<std::string> finish_reason;
  bool operator==(const DoneEvent&) const = default;
};
struct ErrorEvent {
  std::string message;
  bool operator==(const ErrorEvent&) const = default;
};
using ChatStreamEvent = std::variant<FirstFrameEvent, DeltaEvent, DoneEvent, ErrorEvent>;

/// The compact message: `event` first, then the kind's members in order, null when absent.
util::Json write_event(const ChatStreamEvent& event);

/// The first-frame record of a 2xx head.
FirstFrameEvent first_frame_from(const HeaderMap& headers);

/// Sends `body` to the chat completions on the stream client and hands each
/// event to `send` as it is due. Succeeds after a `done` event; every other
/// outcome is the error (after an `error` event once the stream had begun).
/// One retry at once on a transport failure before the head or a status of
/// 500 or more; a stream that has begun is never restarted.
std::expected<void, GatewayError> stream_chat(const GatewayClient& client, const GatewayAuth& auth,
                                              const util::Json& body,
                                              const std::function<void(const ChatStreamEvent&)>& send);

}  // namespace velmora::gateway
