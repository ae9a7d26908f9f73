/*
 * Builds the shared services in a fixed order and provides an application handle that works
 * without a display. `start_services` creates three gateway clients from one URL, then the
 * account, node, updater and SQL states. The first failed client or account step returns a
 * `StartupFailure` at once, and whatever was already built is dropped with the unique pointer.
 * `prepare_process_end` flushes the databases and removes tray images, because the process ends
 * without destructors. `HeadlessHandle` owns a `MainLoop` served by its own thread, which acts as
 * the main thread and runs posted calls in order.
 */
#include "app/services.hpp"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "node_sidecar/settings.hpp"
#include "platform/platform.hpp"
#include "platform/program_file.hpp"
#include "platform/tray.hpp"
#include "util/build_settings.hpp"
#include "util/private_files.hpp"
#include "util/runtime.hpp"

namespace velmora::app {
namespace {

/// The compiled-in updater settings, and the program as it was started: its
/// file must be known before an install replaces it.
updater::UpdaterSettings updater_settings(const StartupOptions& options) {
  // An empty override falls back to the compiled-in text. For example, an empty `update_endpoint`
  // yields `kUpdater.endpoint`, while any non-empty string is used as given.
  auto chosen = [](const std::string& given, std::string_view compiled_in) {
    return given.empty() ? std::string(compiled_in) : given;
  };
  updater::UpdaterSettings settings{
      .endpoint = chosen(options.update_endpoint, kUpdater.endpoint),
      .pubkey = chosen(options.update_pubkey, kUpdater.pubkey),
      .ca_file = options.update_ca_file,
      .running_version = std::string(kVersion),
  };
  // The override comes first, then the running program's path. If that lookup fails, the error is
  // stored in `program_error` instead of failing start-up, so settings are still returned.
  if (!options.update_program.empty()) {
    settings.program = options.update_program;
  } else if (auto program = platform::running_program_path()) {
    settings.program = std::move(*program);
  } else {
    settings.program_error = std::move(program.error());
  }
  // A failed argument lookup is not reported; `arguments` keeps its default value.
  if (auto arguments = platform::running_program_arguments()) settings.arguments = std::move(*arguments);
  return settings;
}

/// Folders and files of the data folder made before they were created private
/// (0755 folders, a 0644 database) lose their group and other bits: the data
/// folder, what lies directly in it (the program's folder, the chat database
/// and its -wal and -shm, the web view's storage) and the daemon's home.
/// Nothing is created here.
void narrow_data_folder(const std::filesystem::path& data_dir) {
  (void)util::narrow_to_owner(data_dir);
  // With the `error_code` overload, a data folder that cannot be opened does not throw; the loop
  // then visits nothing. Every narrowing result is ignored.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir, error)) {
    (void)util::narrow_to_owner(entry.path());
  }
  (void)util::narrow_to_owner(node_sidecar::daemon_home_path(data_dir));
}

}  // namespace

// When overridden, the returned view points into `options`, so it is valid only while `options`
// lives. `run` copies it into a `std::string` for the tray for this reason.
std::string_view default_gateway_url(const StartupOptions& options) {
  return options.default_gateway_url.empty() ? build_settings::default_gateway_url()
                                              : std::string_view(options.default_gateway_url);
}

std::expected<std::unique_ptr<AppServices>, StartupFailure> start_services(PlatformSeams platform,
                                                                           std::shared_ptr<AppHandle> handle,
                                                                           const StartupOptions& options) {
  auto services = std::make_unique<AppServices>();
  services->platform = std::move(platform);
  services->handle = std::move(handle);
  // This one clock is shared by every client and state built below.
  std::shared_ptr<const platform::Clock> clock = services->platform.clock;
  ManagedStates& states = services->states;

  // Three separate clients for the default gateway, each with a cache of its own.
  auto fail = [](std::string_view text, const GatewayError& error) {
    // The stage's fixed text becomes the failure text and `error.debug()` becomes its detail, so
    // the printed line names the client that failed.
    return std::unexpected(StartupFailure{std::string(text), error.debug()});
  };
  std::string_view gateway_url = default_gateway_url(options);
  auto gateway_client = gateway::GatewayClient::create(gateway_url, clock);
  if (!gateway_client) return fail("failed to initialize gateway client state", gateway_client.error());
  states.gateway = std::make_shared<gateway::GatewayState>(std::move(*gateway_client), clock);
  auto wallet_client = gateway::GatewayClient::create(gateway_url, clock);
  if (!wallet_client) return fail("failed to initialize wallet state", wallet_client.error());
  states.wallet = std::make_shared<wallet::WalletState>(wallet::WalletState{std::move(*wallet_client)});
  auto onchain_client = gateway::GatewayClient::create(gateway_url, clock);
  if (!onchain_client) return fail("failed to initialize onchain state", onchain_client.error());
  states.onchain = std::make_shared<onchain::OnchainState>(onchain::OnchainState{std::move(*onchain_client), {}});
  // The deadline keeps its default unless one is given, but `broadcast_limit` is copied as is,
  // nullopt included.
  if (options.receipt_deadline) states.onchain->receipt_wait.deadline = *options.receipt_deadline;
  states.onchain->receipt_wait.broadcast_limit = options.broadcast_limit;
  auto account = wallet::make_account_state();
  if (!account) return fail("failed to initialize account state", account.error());
  states.account = std::make_shared<wallet::AccountState>(std::move(*account));
  states.node = std::make_shared<node_sidecar::NodeSidecarState>(
      node_sidecar::NodeSidecarState::create(services->platform.processes, clock));
  services->updater = std::make_shared<updater::UpdaterState>(updater_settings(options));
  // Narrowing runs before `Databases` is given the folder, so existing files have their group and
  // other bits removed first.
  narrow_data_folder(platform::app_data_dir(kIdentifier));
  services->sql = std::make_shared<sql::Databases>(platform::app_data_dir(kIdentifier));
  return services;
}

void prepare_process_end(const AppServices& services) {
  // The last appends of a streaming answer may still be queued; a database
  // that does not answer within the limit does not hold the process.
  constexpr std::chrono::milliseconds kSqlDrainLimit{10'000};
  // A missing SQL state is skipped, and the drain's outcome is ignored.
  if (services.sql) (void)services.sql->drain(kSqlDrainLimit);
  platform::remove_tray_images();
}

namespace {

/// The queue that the headless main thread serves; shared with that thread
/// so that it stays valid until the thread has seen the stop.
struct MainLoop {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::move_only_function<void()>> queue;
  bool stop = false;

  // Waits while holding the lock but runs each call without it, so a posted call may itself call
  // `post_to_main` without deadlocking.
  void serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stop || !queue.empty(); });
      // The loop returns only when the queue is empty. Calls queued before `stop` was set still
      // run, and the thread ends once the queue is drained.
      if (queue.empty()) return;  // stopped and drained
      auto fn = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      runtime::guarded("main-thread call", [&] { fn(); });
      // Destroys the finished callable before the lock is taken again, so destructors of its
      // captures may also post.
      fn = nullptr;
      lock.lock();
    }
  }
};

class HeadlessHandle final : public AppHandle {
 public:
  explicit HeadlessHandle(std::function<void(int)> on_exit)
      : on_exit_(std::move(on_exit)), loop_(std::make_shared<MainLoop>()) {
    // The thread holds its own `shared_ptr` to the loop, so the loop outlives a detached thread.
    thread_ = std::thread([loop = loop_] { loop->serve(); });
    // `on_main_thread` is true only inside calls that this thread runs.
    main_id_ = thread_.get_id();
  }
  ~HeadlessHandle() override {
    {
      std::lock_guard lock(loop_->mutex);
      loop_->stop = true;
      loop_->wake.notify_all();
    }
    // If the handle is destroyed from within a posted call, joining would wait on the current
    // thread forever. The thread is detached instead and finishes draining on the shared loop.
    if (std::this_thread::get_id() == main_id_) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  void post_to_main(std::move_only_function<void()> fn) override {
    std::lock_guard lock(loop_->mutex);
    loop_->queue.push_back(std::move(fn));
    loop_->wake.notify_one();
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_id_; }

  // `exiting_` is read and written only on the serving thread, so it needs no lock. Only the first
  // request reaches `on_exit_`, and later requests do nothing.
  void request_exit(int code) override {
    post_to_main([this, code] {
      if (exiting_) return;
      exiting_ = true;
      if (on_exit_) runtime::guarded("exit request", [&] { on_exit_(code); });
    });
  }

  // Because `has_window` is always false, the inherited `unminimize_window` always reports "no
  // window <label>".
  bool has_window(std::string_view) const override { return false; }
  std::expected<void, std::string> create_window(const WindowConfig&) override {
    return std::unexpected(std::string("no windows without a display"));
  }
  std::expected<void, std::string> show_window(std::string_view label, bool) override { return no_window(label); }
  std::expected<void, std::string> hide_window(std::string_view label) override { return no_window(label); }
  std::expected<void, std::string> focus_window(std::string_view label) override { return no_window(label); }
  std::optional<bool> window_visible(std::string_view) const override { return std::nullopt; }
  std::optional<MonitorInfo> primary_monitor() const override { return std::nullopt; }

  bool shortcut_registered(std::string_view) const override { return false; }
  std::expected<void, std::string> register_shortcut(std::string_view, std::function<void(ShortcutState)>) override {
    return std::unexpected(std::string("global shortcuts need a display"));
  }
  // Registration always fails, so every unregister fails as well.
  std::expected<void, std::string> unregister_shortcut(std::string_view accelerator) override {
    return std::unexpected("the shortcut " + std::string(accelerator) + " is not registered");
  }

 private:
  static std::expected<void, std::string> no_window(std::string_view label) {
    return std::unexpected("no window " + std::string(label));
  }

  std::function<void(int)> on_exit_;
  std::shared_ptr<MainLoop> loop_;
  std::thread thread_;
  std::thread::id main_id_;
  bool exiting_ = false;
};

}  // namespace

std::shared_ptr<AppHandle> make_headless_handle(std::function<void(int code)> on_exit) {
  return std::make_shared<HeadlessHandle>(std::move(on_exit));
}

}  // namespace velmora::app
