#pragma once
// What every command entry and facility reaches through its invocation: the
// managed states, the platform seams and the application handle. Built once
// by `start_services`, shared by the app and the headless runner; it lives
// until the process ends.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/config.hpp"
#include "gateway/state.hpp"
#include "node_sidecar/supervisor.hpp"
#include "onchain/state.hpp"
#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "platform/notifier.hpp"
#include "platform/opener.hpp"
#include "platform/process.hpp"
#include "sql/sql_engine.hpp"
#include "updater/updater.hpp"
#include "wallet/account.hpp"
#include "wallet/state.hpp"

namespace velmora::tray {
class AlertHistory;
struct TrayMenuState;
}

namespace velmora::app {

/// A monitor's place and size in physical pixels, and its scale factor as the
/// desktop reports it (logical = physical / scale).
struct MonitorInfo {
  double left = 0, top = 0, width = 0, height = 0;
  double scale = 1;
};

/// Whether a global shortcut's key went down or up.
enum class ShortcutState { Pressed, Released };

/// The program's windows, its exit and its main (event-loop) thread.
/// `post_to_main`, `on_main_thread` and `request_exit` may be called from any
/// thread; the window operations only on the main thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  /// Queues `fn` to run on the main thread, after everything queued before it.
  virtual void post_to_main(std::move_only_function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;
  /// Asks the program to end with `code` after the exit events.
  virtual void request_exit(int code) = 0;

  virtual bool has_window(std::string_view label) const = 0;
  /// Creates a window from a configuration; fails when its label is taken.
  virtual std::expected<void, std::string> create_window(const WindowConfig& config) = 0;
  virtual std::expected<void, std::string> show_window(std::string_view label, bool focus) = 0;
  virtual std::expected<void, std::string> hide_window(std::string_view label) = 0;
  /// Gives the window and its web view the keyboard focus.
  virtual std::expected<void, std::string> focus_window(std::string_view label) = 0;
  /// Restores a minimised window; windows without a desktop cannot be minimised.
  virtual std::expected<void, std::string> unminimize_window(std::string_view label) {
    if (!has_window(label)) return std::unexpected("no window " + std::string(label));
    return {};
  }
  /// Whether the window is shown; nullopt when there is no such window.
  virtual std::optional<bool> window_visible(std::string_view label) const = 0;
  /// The primary monitor; nullopt when the desktop reports none.
  virtual std::optional<MonitorInfo> primary_monitor() const = 0;

  /// System-wide shortcuts, by accelerator text ("alt+space"); main thread only.
  /// The handler runs on the main thread.
  virtual bool shortcut_registered(std::string_view accelerator) const = 0;
  virtual std::expected<void, std::string> register_shortcut(std::string_view accelerator,
                                                             std::function<void(ShortcutState)> handler) = 0;
  virtual std::expected<void, std::string> unregister_shortcut(std::string_view accelerator) = 0;
};

/// The operating-system services, as seams.
struct PlatformSeams {
  std::shared_ptr<platform::CredentialStore> credentials;
  std::shared_ptr<platform::Processes> processes;
  std::shared_ptr<platform::Opener> opener;
  std::shared_ptr<platform::Clock> clock;
  std::shared_ptr<platform::Notifier> notifier;
};

/// The managed states, in the order start-up builds them. Each lives for the
/// whole run.
struct ManagedStates {
  /// The gateway commands' client, which a command's base URL may replace.
  std::shared_ptr<gateway::GatewayState> gateway;
  std::shared_ptr<wallet::WalletState> wallet;
  std::shared_ptr<onchain::OnchainState> onchain;
  /// The chat service's HTTP client.
  std::shared_ptr<wallet::AccountState> account;
  /// The one node supervisor.
  std::shared_ptr<node_sidecar::NodeSidecarState> node;
  /// The tray's alert history: registered by the tray when it is built, on
  /// the main thread; none where there is no tray (the headless runner).
  std::shared_ptr<tray::AlertHistory> alert_history;
  /// The tray menu's changing entries: registered by the tray when it is
  /// built; read and written on the main thread only.
  std::shared_ptr<tray::TrayMenuState> tray_menu;
};

struct AppServices {
  ManagedStates states;
  PlatformSeams platform;
  std::shared_ptr<AppHandle> handle;
  /// The updater's settings, its offers held for the console, a restart at exit.
  std::shared_ptr<updater::UpdaterState> updater;
  /// The SQL facility's databases, in the program's data folder.
  std::shared_ptr<sql::Databases> sql;
};

/// A start-up failure: the fixed text and the error's detail; the program
/// prints "<text>: <detail>" and ends with status 101.
struct StartupFailure {
  std::string text;
  std::string detail;
};

/// What start-up may be told besides the compiled-in configuration: only
/// developer probes pass anything (the program passes the defaults).
struct StartupOptions {
  /// The gateway the start-up clients talk to; empty: the compiled-in default.
  std::string default_gateway_url;
  /// How long a spend waits for its receipt; nullopt: the program's 120 s.
  std::optional<std::chrono::milliseconds> receipt_deadline;
  /// How long a spend's broadcast request may take; nullopt: the program's 60 s.
  std::optional<std::chrono::milliseconds> broadcast_limit;
  /// The updater's manifest URL and key (Base64 key-file text); empty: the compiled-in ones.
  std::string update_endpoint;
  std::string update_pubkey;
  /// Certificates the updater trusts instead of the system's (a loopback test host).
  std::string update_ca_file;
  /// The program an install replaces and a restart starts; empty: this one.
  std::string update_program;
};

/// The gateway start-up's clients talk to: the developer probe's, else the compiled-in one.
std::string_view default_gateway_url(const StartupOptions& options);

/// Builds the managed states in start-up order.
std::expected<std::unique_ptr<AppServices>, StartupFailure> start_services(PlatformSeams platform,
                                                                           std::shared_ptr<AppHandle> handle,
                                                                           const StartupOptions& options = {});

/// What must happen right before the process ends, since it ends by
/// `quick_exit` or `exec` and runs no destructors: the statements the page
/// has sent are written (waiting at most 10 s) and the tray's image folders
/// removed. The exit, a restart the console asked for and an install's
/// restart all come through here; any thread.
void prepare_process_end(const AppServices& services);

/// The seams of this operating system.
PlatformSeams system_seams();

/// An application handle without windows: a thread of its own plays the main
/// thread, and an exit request is handed to `on_exit` (on that thread).
std::shared_ptr<AppHandle> make_headless_handle(std::function<void(int code)> on_exit);

}  // namespace velmora::app
