#pragma once
// One command call as the dispatcher hands it to a command entry: the name,
// the JSON argument object, the calling window, the app services and the
// resolver that carries the answer back.
//
// Answering: every invocation is answered exactly once. The first answer wins;
// an invocation dropped unanswered rejects with "command <name> ended without a
// reply", so no caller waits for ever. An entry that answers later (from a
// callback, another thread) moves the invocation into the work that will
// answer it; the moved-from husk answers nothing.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/secret.hpp"

namespace velmora::app {
struct AppServices;
}

namespace velmora::commands {

using json = util::Json;

/// Receives the one answer of a call. Implementations may be called from any thread.
class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual void resolve(json reply) = 0;
  virtual void reject(json error) = 0;
};

/// Where a channel's messages go: the page's channel registry, or the runner's output.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  /// `delivery` is {index, message} or {index, end: true}. Called with the
  /// channel's lock held, so deliveries of one channel arrive in index order.
  virtual void push(std::uint32_t channel_id, json delivery) = 0;
};

/// The native end of a channel the caller created. Messages carry increasing
/// indices; the end marker goes out on `close` or when the last reference is
/// dropped, and nothing ever follows it. Any thread.
class Channel {
 public:
  Channel(std::uint32_t id, std::shared_ptr<ChannelSink> sink);
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel();

  std::uint32_t id() const { return id_; }
  /// Sends one message; false once the channel is closed.
  bool send(json message);
  /// Sends the end marker now; later sends are dropped.
  void close();

 private:
  const std::uint32_t id_;
  const std::shared_ptr<ChannelSink> sink_;
  std::mutex mutex_;
  std::uint32_t next_ = 0;
  bool closed_ = false;
};

/// The rejection text for a required argument that is missing.
std::string missing_argument_text(std::string_view command, std::string_view key);

/// Parses the wire form "__CHANNEL__:<id>".
std::optional<std::uint32_t> parse_channel_ref(std::string_view text);

/// Everything about one call except its name.
struct Call {
  json args;
  std::string window;
  std::shared_ptr<Resolver> resolver;
  std::shared_ptr<ChannelSink> channels;
  app::AppServices* services = nullptr;
};

/// One invocation. Move-only.
class Invocation {
 public:
  Invocation(std::string_view command, Call call);
  Invocation(Invocation&&) noexcept;
  Invocation& operator=(Invocation&&) = delete;
  ~Invocation();

  std::string_view command() const { return command_; }
  const json& args() const { return args_; }
  const std::string& window() const { return window_; }
  /// The app services; every call made by the shell or the runner has them.
  app::AppServices& services() const;

  void resolve(json reply);
  void reject(json error);
  bool answered() const;

  /// Argument readers. A required argument that is missing (or null), or any
  /// argument of the wrong JSON type or outside the range of `T`, gives the
  /// text to reject with. `T`: json, std::string, bool or an integer type.
  template <class T>
  std::expected<T, std::string> required(std::string_view key) const;
  template <class T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key) const;
  /// A required text argument that carries a secret, moved out of the
  /// argument object (an empty text stays in its place), so the returned copy,
  /// wiped when it goes, is the call's only one. Errors as `required`.
  std::expected<util::Secret, std::string> take_secret(std::string_view key);
  /// A channel argument, connected to this invocation's sink. Reading the same
  /// channel again gives the same channel.
  std::expected<std::shared_ptr<Channel>, std::string> channel(std::string_view key) const;

 private:
  struct State;
  const json* find(std::string_view key) const;
  std::string missing(std::string_view key) const;
  std::string wrong_type(std::string_view key, std::string_view expected, const json& got) const;
  std::string out_of_range(std::string_view key, std::string_view expected) const;
  template <class T>
  std::expected<T, std::string> convert(std::string_view key, const json& value) const;

  std::string_view command_;
  /// The name argument errors use: a facility command's own name, without
  /// its "plugin:<facility>|" prefix.
  std::string_view reader_name_;
  json args_;
  std::string window_;
  std::shared_ptr<State> state_;
};

}  // namespace velmora::commands

#include "commands/invocation_impl.hpp"
