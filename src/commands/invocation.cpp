/*
 * Carries one command call: its arguments, its reply path and the channels it opens. The answer
 * state sits behind a shared pointer, so moving an invocation keeps a single answer. The first
 * resolve or reject wins through an atomic exchange, and later ones are dropped. An invocation
 * destroyed unanswered rejects with the "ended without a reply" text. Argument errors name the
 * facility's command rather than the full plugin path.
 */
#include "commands/invocation.hpp"

#include <charconv>
#include <map>

#include <fmt/format.h>

#include "app/services.hpp"

namespace velmora::commands {

// A moved-from Invocation holds no State, so its answers and its destructor do nothing.
struct Invocation::State {
  std::shared_ptr<Resolver> resolver;
  std::shared_ptr<ChannelSink> channels;
  app::AppServices* services = nullptr;
  // Flipped by exchange, so only one answer reaches the resolver even when two threads race.
  std::atomic<bool> answered{false};
  std::mutex channel_mutex;
  /// Channels handed out, by id: a second read gives the same channel.
  std::map<std::uint32_t, std::shared_ptr<Channel>> opened;
};

Channel::Channel(std::uint32_t id, std::shared_ptr<ChannelSink> sink) : id_(id), sink_(std::move(sink)) {}

Channel::~Channel() { close(); }

// Numbers messages from 0 in send order under the lock, so three sends deliver indexes 0, 1 and 2.
// Without a sink the index still advances and true is returned; a closed channel returns false.
bool Channel::send(json message) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  std::uint32_t index = next_++;
  if (sink_) {
    json delivery = json::object();
    delivery["index"] = index;
    delivery["message"] = std::move(message);
    sink_->push(id_, std::move(delivery));
  }
  return true;
}

// Only the first close pushes the end marker, indexed with the next unused number (3 after three
// sends). The destructor calls it, so every channel ends.
void Channel::close() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  closed_ = true;
  if (sink_) {
    json delivery = json::object();
    delivery["index"] = next_;
    delivery["end"] = true;
    sink_->push(id_, std::move(delivery));
  }
}

// Only the prefix followed by plain decimal digits parses: "__CHANNEL__:7" gives 7. An empty tail,
// trailing text, a sign or a value beyond the uint32 range gives nullopt.
std::optional<std::uint32_t> parse_channel_ref(std::string_view text) {
  constexpr std::string_view prefix = "__CHANNEL__:";
  if (!text.starts_with(prefix)) return std::nullopt;
  auto digits = text.substr(prefix.size());
  std::uint32_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (ec != std::errc{} || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return id;
}

namespace {
// "plugin:<facility>|<command>" reads as "<command>"; a plugin name without a bar, and any
// non-plugin command, stay whole.
std::string_view reader_name_of(std::string_view command) {
  if (!command.starts_with("plugin:")) return command;
  auto bar = command.find('|');
  return bar == std::string_view::npos ? command : command.substr(bar + 1);
}
}  // namespace

Invocation::Invocation(std::string_view command, Call call)
    : command_(command),
      reader_name_(reader_name_of(command)),
      args_(std::move(call.args)),
      window_(std::move(call.window)),
      state_(std::make_shared<State>()) {
  state_->resolver = std::move(call.resolver);
  state_->channels = std::move(call.channels);
  state_->services = call.services;
}

// Takes the shared state and leaves other without it, so only the new owner answers or rejects on
// destruction.
Invocation::Invocation(Invocation&& other) noexcept
    : command_(other.command_),
      reader_name_(other.reader_name_),
      args_(std::move(other.args_)),
      window_(std::move(other.window_)),
      state_(std::move(other.state_)) {}

Invocation::~Invocation() {
  if (state_ && !state_->answered.load()) {
    // This text names the full command, not the reader name used by argument errors.
    reject(fmt::format("command {} ended without a reply", command_));
  }
}

app::AppServices& Invocation::services() const { return *state_->services; }

void Invocation::resolve(json reply) {
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->resolver) state_->resolver->resolve(std::move(reply));
}

void Invocation::reject(json error) {
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->resolver) state_->resolver->reject(std::move(error));
}

// A moved-from invocation counts as answered.
bool Invocation::answered() const { return !state_ || state_->answered.load(); }

const json* Invocation::find(std::string_view key) const {
  // Arguments that are not an object have no keys, so every lookup misses.
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

std::string missing_argument_text(std::string_view command, std::string_view key) {
  return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command, command,
                     key);
}

std::string Invocation::missing(std::string_view key) const { return missing_argument_text(reader_name_, key); }

namespace {
// Signed and unsigned integers read alike as "an integer".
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
  return fmt::format("invalid args `{}` for command `{}`: expected {}, got {}", key, reader_name_, expected,
                     type_word(got));
}

std::string Invocation::out_of_range(std::string_view key, std::string_view expected) const {
  return fmt::format("invalid args `{}` for command `{}`: expected {}, got an integer outside its range", key,
                     reader_name_, expected);
}

std::expected<util::Secret, std::string> Invocation::take_secret(std::string_view key) {
  if (!args_.is_object()) return std::unexpected(missing(key));
  auto it = args_.find(key);
  // A null value reads as missing, just like an absent key.
  if (it == args_.end() || it->is_null()) return std::unexpected(missing(key));
  if (!it->is_string()) return std::unexpected(wrong_type(key, "a string", *it));
  // A move hands the text's buffer over: no copy of it is made or left behind.
  return util::Secret(std::move(it->get_ref<std::string&>()));
}

std::expected<std::shared_ptr<Channel>, std::string> Invocation::channel(std::string_view key) const {
  const json* value = find(key);
  // Only a string in channel-reference form is accepted; any other type or text reports "expected
  // a channel".
  if (value == nullptr || value->is_null()) return std::unexpected(missing(key));
  std::optional<std::uint32_t> id;
  if (value->is_string()) id = parse_channel_ref(value->get_ref<const std::string&>());
  if (!id) return std::unexpected(wrong_type(key, "a channel", *value));
  std::lock_guard lock(state_->channel_mutex);
  // The slot is inserted and filled under the lock, so two threads reading the same id share one
  // channel.
  auto& slot = state_->opened[*id];
  if (!slot) slot = std::make_shared<Channel>(*id, state_->channels);
  return slot;
}

}  // namespace velmora::commands
