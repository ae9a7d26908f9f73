#pragma once
// The desktop shell: GTK windows hosting WebKit web views that load the
// embedded console from the app:// scheme, the IPC bridge between page and
// dispatcher, the facility commands, and the event loop.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/services.hpp"
#include "commands/dispatcher.hpp"

namespace velmora::shell {

enum class RunEvent { Ready, ExitRequested, Exit };

struct ShellConfig {
  /// Commands consulted after the program's own (developer probes).
  commands::CommandTable extra_commands;
  /// Called on the event-loop thread for every run event.
  std::function<void(RunEvent)> on_run_event;
  /// Called with every window close request; returns true when it handled it
  /// (the window then stays).
  std::function<bool(std::string_view window_label)> on_close_requested;
};

class Shell {
 public:
  /// Touches no toolkit yet; the calling thread becomes the event-loop thread.
  explicit Shell(ShellConfig config);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  /// The application handle: usable at once (posted work waits for the loop;
  /// window operations fail until `build`).
  std::shared_ptr<app::AppHandle> handle() const;

  /// Initialises the toolkit, the web context and the configured windows.
  /// `context` and `services` must outlive the shell.
  std::expected<void, std::string> build(const app::AppContext& context, app::AppServices& services);

  /// Runs the event loop until an exit request; returns its exit code.
  int run();

  /// Developer probes only: these are defined only in the probe's build of
  /// the shell, so the program cannot link a call to them. They run script in
  /// a page and load past the navigation rules.
  void call_in_page(std::string_view label, std::string body,
                    std::function<void(std::expected<std::string, std::string>)> done);
  void load_unchecked(std::string_view label, std::string uri);
  /// Emits a context menu holding every stock action on a window's view and
  /// returns the nicknames of the actions left in it afterwards.
  std::vector<std::string> context_menu_actions_after_filter(std::string_view label);
  /// Page calls (channel batches) made into a window's view so far; -1 for no window.
  std::int64_t page_calls(std::string_view label);
  /// Destroys a window as if it had gone, without a close request.
  void destroy_window(std::string_view label);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::shell
