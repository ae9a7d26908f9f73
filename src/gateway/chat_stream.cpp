/*
 * Turns a chat request into a stream of ChatStreamEvent messages. FrameParser buffers body bytes
 * until two line feeds end a frame, and parse_frame decodes that frame leniently into delta,
 * finish-reason, done or error items. attempt runs one streamed exchange: a 2xx head sends the
 * first-frame event, then parser items become delta, done or error events, while any other status
 * has its body collected and mapped to an error. stream_chat runs a first attempt that may end
 * early on a 5xx, and a second one only when the first saw no head or that 5xx.
 */
#include "gateway/chat_stream.hpp"

#include <cstddef>
#include <utility>

#include "gateway/error_mapping.hpp"
#include "gateway/http.hpp"
#include "util/text.hpp"

namespace velmora::gateway {
namespace {

/// `bytes` as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t length = 0;
    if (auto c = util::decode_utf8(bytes, length)) {
      out.append(bytes.substr(0, length));
    } else {
      util::append_utf8(out, U'\uFFFD');
      // A failed decode may report length 0; forcing 1 consumes at least one byte per pass, so the
      // loop always ends.
      if (length == 0) length = 1;
    }
    // The clamp keeps remove_prefix within the view even if the reported length runs past its end.
    bytes.remove_prefix(std::min(length, bytes.size()));
  }
  return out;
}

/// `text` without White_Space at its front (valid UTF-8 text).
std::string_view trim_front(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = 0;
    auto c = util::decode_utf8(text, length);
    // Stops at the first non-white character, or at an undecodable one, which cannot occur after
    // utf8_lossy.
    if (!c || !util::is_white_space(*c)) break;
    text.remove_prefix(length);
  }
  return text;
}

/// The first value of a header when every byte is a tab or visible ASCII.
std::optional<std::string> visible_header(const HeaderMap& headers, std::string_view lower_name) {
  auto value = first_header(headers, lower_name);
  if (!value) return std::nullopt;
  for (unsigned char c : *value) {
    // Any other control byte or non-ASCII byte makes the whole header absent; the value is never
    // partly kept.
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  return std::string(*value);
}

util::Json optional_text(const std::optional<std::string>& text) {
  return text ? util::Json(*text) : util::Json(nullptr);
}

util::Json optional_u64(const std::optional<std::uint64_t>& number) {
  return number ? util::Json(*number) : util::Json(nullptr);
}

/// The message of an in-stream error member.
std::string error_message(const util::Json& error) {
  if (error.is_object()) {
    auto message = error.find("message");
    if (message != error.end() && message->is_string()) return message->get<std::string>();
  }
  // Covers an error member that is not an object or has no string message, e.g. `"error": "boom"`.
  return std::string(kInStreamDispatchError);
}

}  // namespace

std::expected<util::Json, GatewayError> chat_request_body(std::string_view body_json) {
  auto value = util::parse_json(util::trim(body_json));
  if (!value) return std::unexpected(GatewayError::invalid_request("request body must be valid JSON: " + value.error()));
  if (!value->is_object()) return std::unexpected(GatewayError::invalid_request("request body must be a JSON object"));
  (*value)["stream"] = true;
  return util::sorted_keys(*value);
}

std::vector<StreamItem> parse_frame(std::string_view frame, bool& error) {
  error = false;
  std::vector<StreamItem> items;
  std::string text = utf8_lossy(frame);
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = end == std::string_view::npos ? rest : rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    // Up to two trailing carriage returns are dropped, so both "\n" and "\r\n" line ends work.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Comment lines and fields other than `data:`, such as `event:`, carry nothing here.
    if (line.empty() || line.starts_with(':') || !line.starts_with("data:")) continue;
    std::string_view payload = trim_front(line.substr(5));
    // The sentinel must follow `data:` exactly, apart from leading white space; "[DONE] " with a
    // trailing space fails to parse as JSON and is skipped.
    if (payload == "[DONE]") {
      items.push_back({StreamItem::Kind::Done, {}});
      continue;
    }
    auto value = util::parse_json(payload);
    // Payloads that are not JSON objects, or are empty objects, are dropped without an error.
    if (!value || !value->is_object() || value->empty()) continue;
    if (auto found = value->find("error"); found != value->end()) {
      error = true;
      // The items already gathered from this frame are discarded: the error is the frame's only
      // item.
      return {StreamItem{StreamItem::Kind::Error, error_message(*found)}};
    }
    auto choices = value->find("choices");
    if (choices == value->end() || !choices->is_array()) continue;
    for (const auto& choice : *choices) {
      if (!choice.is_object()) continue;
      if (auto delta = choice.find("delta"); delta != choice.end() && delta->is_object()) {
        auto content = delta->find("content");
        // Empty content deltas produce no item.
        if (content != delta->end() && content->is_string() && !content->get_ref<const std::string&>().empty()) {
          items.push_back({StreamItem::Kind::Delta, content->get<std::string>()});
        }
      }
      // A null finish_reason is not a string and adds nothing.
      if (auto reason = choice.find("finish_reason"); reason != choice.end() && reason->is_string()) {
        items.push_back({StreamItem::Kind::FinishReason, reason->get<std::string>()});
      }
    }
  }
  return items;
}

std::vector<StreamItem> FrameParser::feed(std::string_view chunk) {
  pending_.append(chunk);
  std::vector<StreamItem> items;
  while (pending_.size() >= 2) {
    std::size_t at = pending_.find("\n\n");
    if (at == std::string::npos) break;
    std::string frame = pending_.substr(0, at + 2);
    pending_.erase(0, at + 2);
    bool error = false;
    auto frame_items = parse_frame(frame, error);
    items.insert(items.end(), std::make_move_iterator(frame_items.begin()), std::make_move_iterator(frame_items.end()));
    // After an error the remaining bytes stay in pending_ and are never parsed.
    if (error) break;
  }
  return items;
}

// Absent optional fields are written as JSON null, so each kind always carries the same members.
util::Json write_event(const ChatStreamEvent& event) {
  util::Json out = util::Json::object();
  if (const auto* first = std::get_if<FirstFrameEvent>(&event)) {
    out["event"] = "first_frame";
    out["jobId"] = optional_text(first->job_id);
    out["quotaTier"] = optional_text(first->quota_tier);
    out["quotaRemainingJobs"] = optional_u64(first->quota_remaining_jobs);
    out["quotaRemainingTokens"] = optional_u64(first->quota_remaining_tokens);
  } else if (const auto* delta = std::get_if<DeltaEvent>(&event)) {
    out["event"] = "delta";
    out["content"] = delta->content;
  } else if (const auto* done = std::get_if<DoneEvent>(&event)) {
    out["event"] = "done";
    out["finishReason"] = optional_text(done->finish_reason);
  } else {
    out["event"] = "error";
    out["message"] = std::get<ErrorEvent>(event).message;
  }
  return out;
}

FirstFrameEvent first_frame_from(const HeaderMap& headers) {
  return FirstFrameEvent{
      .job_id = visible_header(headers, "x-velmora-job-id"),
      .quota_tier = visible_header(headers, "x-velmora-quota-tier"),
      .quota_remaining_jobs = header_u64(headers, "x-velmora-quota-remaining-jobs"),
      .quota_remaining_tokens = header_u64(headers, "x-velmora-quota-remaining-tokens"),
  };
}

namespace {

/// One attempt of the streamed exchange.
struct Attempt {
  enum class Outcome : std::uint8_t {
    NoHead,      // transport failure before the head
    Retryable,   // a status of 500 or more, not read further
    Failed,      // a status outside 2xx, mapped
    Streamed,    // a 2xx stream, ended with `result`
  };
  Outcome outcome = Outcome::NoHead;
  TransportError transport;
  std::expected<void, GatewayError> result;
};

Attempt attempt(const PreparedRequest& prepared, bool may_retry, const std::function<void(const ChatStreamEvent&)>& send) {
  Attempt out;
  std::uint16_t status = 0;
  HeaderMap head;
  bool head_seen = false, streaming = false, finished = false;
  std::string error_body;
  FrameParser parser;
  std::optional<std::string> finish_reason;

  // The return value tells the transport whether to keep reading; false for a retryable 5xx leaves
  // its body unread.
  auto on_head = [&](std::uint16_t s, const HeaderMap& headers) {
    head_seen = true;
    status = s;
    if (status >= 200 && status <= 299) {
      streaming = true;
      // Sent as soon as a 2xx head arrives, before any body byte, so a 5xx first attempt followed
      // by a 2xx retry gives exactly one first frame.
      send(first_frame_from(headers));
      return true;
    }
    // The head is kept only for a failed status, where its quota and content-type headers shape
    // the error.
    head = headers;
    return !(may_retry && status >= 500);
  };
  auto on_data = [&](std::string_view piece) {
    if (!streaming) {
      // A non-2xx body is only collected; it is mapped once the exchange ends.
      error_body.append(piece);
      return true;
    }
    for (auto& item : parser.feed(piece)) {
      switch (item.kind) {
        case StreamItem::Kind::Delta: send(DeltaEvent{std::move(item.text)}); break;
        case StreamItem::Kind::FinishReason: finish_reason = std::move(item.text); break;
        case StreamItem::Kind::Done:
          send(DoneEvent{finish_reason});
          finished = true;
          out.result = {};
          // Returning false stops the read, so bytes after the done or error item are ignored.
          return false;
        case StreamItem::Kind::Error:
          send(ErrorEvent{item.text});
          finished = true;
          out.result = std::unexpected(GatewayError(GatewayErrorKind::InStreamError, std::move(item.text)));
          return false;
      }
    }
    return true;
  };

  auto done = prepared.client->perform_streaming(*prepared.request, on_head, on_data);
  if (!head_seen) {
    out.outcome = Attempt::Outcome::NoHead;
    // A transport that reports success without delivering a head still yields a NoHead outcome
    // with its own message.
    out.transport = done ? TransportError{"no response head"} : done.error();
    return out;
  }
  if (streaming) {
    out.outcome = Attempt::Outcome::Streamed;
    // The done or error event was already sent from on_data.
    if (finished) return out;
    if (done) {
      // A body that ends cleanly without [DONE] still succeeds, with a done event carrying the
      // last finish reason seen.
      send(DoneEvent{finish_reason});
      out.result = {};
    } else {
      send(ErrorEvent{std::string(kBodyReadFailed)});
      out.result = std::unexpected(GatewayError::unreachable(std::string(kBodyReadFailed)));
    }
    return out;
  }
  if (may_retry && status >= 500) {
    out.outcome = Attempt::Outcome::Retryable;
    return out;
  }
  out.outcome = Attempt::Outcome::Failed;
  // Only a fully read body is decoded into the error message.
  if (!done) error_body.clear();  // a body that could not be read counts as empty
  std::string text = decode_body(error_body, first_header(head, "content-type"));
  out.result = std::unexpected(map_error_response(status, parse_quota_headers(head), text));
  return out;
}

}  // namespace

std::expected<void, GatewayError> stream_chat(const GatewayClient& client, const GatewayAuth& auth,
                                              const util::Json& body,
                                              const std::function<void(const ChatStreamEvent&)>& send) {
  // `false` selects the stream client, which has no read or total time limit, so a long stream is
  // not cut off.
  auto prepared = client.build_request(HttpMethod::Post, kChatCompletionsPath, auth, body, false);
  // build_request reports URL and header problems inside `prepared.request` instead of failing, so
  // it is checked here.
  if (!prepared.request || !prepared.client) {
    return std::unexpected(GatewayError::internal("request builder cannot be cloned for retry"));
  }
  auto first = attempt(prepared, true, send);
  switch (first.outcome) {
    case Attempt::Outcome::NoHead:
    case Attempt::Outcome::Retryable: break;
    case Attempt::Outcome::Failed:
    case Attempt::Outcome::Streamed: return std::move(first.result);
  }
  // The retry follows at once, with no delay, and may not retry again: a second 5xx is read and
  // mapped as Failed.
  auto second = attempt(prepared, false, send);
  // A second transport failure before the head is reported as unreachable with its transport
  // message.
  if (second.outcome == Attempt::Outcome::NoHead) return std::unexpected(to_unreachable(second.transport));
  return std::move(second.result);
}

}  // namespace velmora::gateway
