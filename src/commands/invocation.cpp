#include "commands/invocation.hpp"

#include <charconv>
#include <mutex>

#include <fmt/format.h>

namespace velmora::commands {

struct Invocation::State {
  std::shared_ptr<Resolver> resolver;
  std::atomic<bool> answered{false};
};

Channel::Channel(std::uint32_t id, std::shared_ptr<ChannelSink> sink) : id_(id), sink_(std::move(sink)) {}

Channel::~Channel() { close(); }

void Channel::send(json message) {
  if (closed_.load() || !sink_) return;
  auto index = next_.fetch_add(1);
  sink_->push(id_, json{{"index", index}, {"message", std::move(message)}});
}

void Channel::close() {
  if (closed_.exchange(true) || !sink_) return;
  sink_->push(id_, json{{"index", next_.load()}, {"end", true}});
}

std::optional<std::uint32_t> parse_channel_ref(std::string_view text) {
  constexpr std::string_view prefix = "__CHANNEL__:";
  if (!text.starts_with(prefix)) return std::nullopt;
  auto digits = text.substr(prefix.size());
  std::uint32_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (ec != std::errc{} || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return id;
}

Invocation::Invocation(std::string_view command, json args, std::string window, std::shared_ptr<Resolver> resolver,
                       std::shared_ptr<ChannelSink> channels)
    : command_(command),
      args_(std::move(args)),
      window_(std::move(window)),
      state_(std::make_shared<State>()),
      channels_(std::move(channels)) {
  state_->resolver = std::move(resolver);
}

Invocation::Invocation(Invocation&& other) noexcept
    : command_(other.command_),
      args_(std::move(other.args_)),
      window_(std::move(other.window_)),
      state_(std::move(other.state_)),
      channels_(std::move(other.channels_)) {}

Invocation::~Invocation() {
  if (state_ && !state_->answered.load()) {
    reject(fmt::format("command {} ended without a reply", command_));
  }
}

void Invocation::resolve(json reply) {
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->resolver) state_->resolver->resolve(std::move(reply));
}

void Invocation::reject(json error) {
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->resolver) state_->resolver->reject(std::move(error));
}

bool Invocation::answered() const { return !state_ || state_->answered.load(); }

const json* Invocation::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

std::string missing_argument_text(std::string_view command, std::string_view key) {
  return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command, command,
                     key);
}

std::string Invocation::missing(std::string_view key) const { return missing_argument_text(command_, key); }

namespace {
std::string_view type_word(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    case json::value_t::number_unsigned:
    case json::value_t::number_integer: return "an integer";
    case json::value_t::number_float: return "a floating-point number";
    default: return "another value";
  }
}
}  // namespace

std::string Invocation::wrong_type(std::string_view key, std::string_view expected, const json& got) const {
  return fmt::format("invalid args `{}` for command `{}`: expected {}, got {}", key, command_, expected,
                     type_word(got));
}

std::expected<std::shared_ptr<Channel>, std::string> Invocation::channel(std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr || value->is_null()) return std::unexpected(missing(key));
  std::optional<std::uint32_t> id;
  if (value->is_string()) id = parse_channel_ref(value->get_ref<const std::string&>());
  if (!id) return std::unexpected(wrong_type(key, "a channel", *value));
  return std::make_shared<Channel>(*id, channels_);
}

}  // namespace velmora::commands
