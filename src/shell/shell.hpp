#pragma once
// The desktop shell: GTK windows hosting WebKit web views that load the
// embedded console from the app:// scheme, the IPC bridge between page and
// dispatcher, the facility commands, and the event loop.

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "app/config.hpp"
#include "commands/dispatcher.hpp"

namespace velmora::shell {

enum class RunEvent { Ready, ExitRequested, Exit };

struct ShellConfig {
  /// Commands consulted after the program's own (developer probes).
  std::span<const commands::CommandSpec> extra_commands;
  /// Called on the event-loop thread for every run event.
  std::function<void(RunEvent)> on_run_event;
  /// Called with every window event; returns true when it handled a close request.
  std::function<bool(std::string_view window_label)> on_close_requested;
};

class Shell {
 public:
  Shell(const app::AppContext& context, ShellConfig config);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  /// Initialises the toolkit, the web context and the configured windows.
  std::expected<void, std::string> build();

  /// Runs the event loop until an exit request; returns its exit code.
  int run();

  /// Asks the shell to exit with `code` (any thread).
  void request_exit(int code);

  /// Hides a window by label; false when there is no such window.
  bool hide_window(std::string_view label);

  /// Runs `body` as an async function in a window's page and hands back the
  /// JSON text of its result, or the error text. Event-loop thread only.
  void call_in_page(std::string_view label, std::string body,
                    std::function<void(std::expected<std::string, std::string>)> done);

  /// Loads an address in a window without the navigation rules (developer probes).
  void load_unchecked(std::string_view label, std::string uri);

  /// Runs `fn` on the event-loop thread (any thread; runs at once when called there).
  static void post_to_main(std::function<void()> fn);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::shell
