// The streamed chat answer: server-sent-event frames cut out of the body as
// its pieces arrive, their `data:` lines parsed into deltas, finish reasons,
// the end and in-stream errors; and the first-frame event of the head.
//
// The body is fed twice, whole and in pieces whose sizes come from the first
// byte: the items up to the first error must be the same either way.

#include <vector>

#include "fuzz_input.hpp"
#include "gateway/chat_stream.hpp"

using namespace velmora;
using namespace velmora::gateway;

namespace {

/// The items up to and including the first error: a stream ends there.
std::vector<StreamItem> up_to_error(std::vector<StreamItem> items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].kind == StreamItem::Kind::Error) {
      items.resize(i + 1);
      break;
    }
  }
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::size_t piece = in.byte() % 17 + 1;
  std::string_view body = in.rest();

  FrameParser whole;
  auto all = up_to_error(whole.feed(body));

  FrameParser cut;
  std::vector<StreamItem> items;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    auto got = cut.feed(body.substr(at, piece));
    items.insert(items.end(), got.begin(), got.end());
    if (!items.empty() && items.back().kind == StreamItem::Kind::Error) break;
  }
  fuzz::require(up_to_error(items) == all);

  for (const StreamItem& item : all) {
    ChatStreamEvent event = DeltaEvent{item.text};
    if (item.kind == StreamItem::Kind::Error) event = ErrorEvent{item.text};
    if (item.kind == StreamItem::Kind::FinishReason) event = DoneEvent{item.text};
    (void)util::json_text(write_event(event));
  }

  // The head's headers from the first line: "name: value" pairs split at ';'.
  HeaderMap headers;
  std::string_view head = fuzz::Input(data, size).rest().substr(0, 256);
  auto line_end = head.find('\n');
  head = head.substr(0, line_end);
  while (!head.empty()) {
    auto end = head.find(';');
    std::string_view field = head.substr(0, end);
    auto colon = field.find(':');
    if (colon != std::string_view::npos) {
      headers.emplace_back(std::string(field.substr(0, colon)), std::string(field.substr(colon + 1)));
    }
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
  }
  (void)util::json_text(write_event(first_frame_from(headers)));
  (void)chat_request_body(body);
  return 0;
}
