#pragma once
// One command call as the dispatcher hands it to a command entry: the name,
// the JSON argument object, the calling window and the resolver that carries
// the reply back.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::commands {

using nlohmann::json;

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
  /// `delivery` is {index, message} or {index, end: true}.
  virtual void push(std::uint32_t channel_id, json delivery) = 0;
};

/// The native end of a channel the page created. Messages carry increasing
/// indices; the end marker goes out when the last copy is dropped.
class Channel {
 public:
  Channel(std::uint32_t id, std::shared_ptr<ChannelSink> sink);
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel();

  std::uint32_t id() const { return id_; }
  void send(json message);
  /// Sends the end marker now; later sends are dropped.
  void close();

 private:
  std::uint32_t id_;
  std::shared_ptr<ChannelSink> sink_;
  std::atomic<std::uint32_t> next_{0};
  std::atomic<bool> closed_{false};
};

/// The rejection text for a required argument that is missing.
std::string missing_argument_text(std::string_view command, std::string_view key);

/// Parses the wire form "__CHANNEL__:<id>".
std::optional<std::uint32_t> parse_channel_ref(std::string_view text);

/// One invocation. Move-only; the first answer wins, later ones are ignored.
/// An invocation dropped without an answer rejects, so no page promise hangs.
class Invocation {
 public:
  Invocation(std::string_view command, json args, std::string window, std::shared_ptr<Resolver> resolver,
             std::shared_ptr<ChannelSink> channels = nullptr);
  Invocation(Invocation&&) noexcept;
  Invocation& operator=(Invocation&&) = delete;
  ~Invocation();

  std::string_view command() const { return command_; }
  const json& args() const { return args_; }
  const std::string& window() const { return window_; }

  void resolve(json reply);
  void reject(json error);
  bool answered() const;

  /// Argument readers. A required argument that is missing (or null), or any
  /// argument of the wrong JSON type, gives the text to reject with.
  template <class T>
  std::expected<T, std::string> required(std::string_view key) const;
  template <class T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key) const;
  /// A channel argument, connected to this invocation's sink.
  std::expected<std::shared_ptr<Channel>, std::string> channel(std::string_view key) const;

 private:
  struct State;
  const json* find(std::string_view key) const;
  std::string missing(std::string_view key) const;
  std::string wrong_type(std::string_view key, std::string_view expected, const json& got) const;
  template <class T>
  std::expected<T, std::string> convert(std::string_view key, const json& value) const;

  std::string_view command_;
  json args_;
  std::string window_;
  std::shared_ptr<State> state_;
  std::shared_ptr<ChannelSink> channels_;
};

}  // namespace velmora::commands

#include "commands/invocation_impl.hpp"
