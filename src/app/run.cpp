#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "app/config.hpp"
#include "app/embedded_assets.hpp"
#include "app/services.hpp"
#include "commands/tray_commands.hpp"
#include "platform/platform.hpp"
#include "tray/tray.hpp"

namespace velmora::app {
namespace {

constexpr int kFatalStatus = 101;
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  std::quick_exit(code);
}

}  // namespace

void fatal(std::string_view text, std::string_view detail) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(text.size()), text.data(), static_cast<int>(detail.size()),
               detail.data());
  end_process(kFatalStatus);
}

void run(const RunHooks& hooks) {
  // Before any thread exists (the environment is not safe to change later)
  // and before the web process is started, which inherits it.
  platform::prefer_cpu_painting_without_gpu();
  std::optional<shell::Shell> shell_slot;
  shell::ShellConfig config;
  config.extra_commands = hooks.extra_commands;
  // Filled in once the managed states exist, before the event loop runs.
  std::shared_ptr<node_sidecar::NodeSupervisor> node;
  AppServices* to_set_up = nullptr;
  const tray::TrayOptions tray_options{.gateway_url = std::string(default_gateway_url(hooks.startup_options)),
                                       .start_node = commands::start_node_from_tray};
  config.on_run_event = [observer = hooks.on_run_event, &node, &to_set_up,
                         &tray_options](shell::RunEvent event) {
    // The setup hook: the tray, once, on the event-loop thread, after every
    // managed state; a failure ends the start-up.
    if (event == shell::RunEvent::Ready && to_set_up != nullptr) {
      AppServices& services = *std::exchange(to_set_up, nullptr);
      if (auto built = tray::build_tray(services, tray_options); !built) {
        fatal("error while setting up the application", built.error());
      }
    }
    // The provider node never outlives the program: stopped at the exit
    // request (the stop at the exit itself then finds nothing to do). This
    // blocks the event loop for as long as the stop takes; its outcome changes nothing.
    if ((event == shell::RunEvent::ExitRequested || event == shell::RunEvent::Exit) && node) {
      (void)node->supervisor_stop(false);
    }
    if (observer) observer(event);
  };
  // Closing the main window only hides it: the program lives on in the tray.
  config.on_close_requested = [&shell_slot](std::string_view label) {
    if (label != "main") return false;
    (void)shell_slot->handle()->hide_window(label);
    return true;
  };
  shell::Shell& shell = shell_slot.emplace(std::move(config));

  // The managed states, in start-up order; the same function builds them for
  // the headless runner.
  auto services = start_services(system_seams(), shell.handle(), hooks.startup_options);
  if (!services) fatal(services.error().text, services.error().detail);
  node = (*services)->states.node->supervisor;
  to_set_up = services->get();

  // The application context is built on a thread of its own with a large stack.
  std::optional<AppContext> context;
  bool failed = false;
  auto started = platform::run_on_thread_with_stack(
      kContextStackBytes, [&] { context.emplace(build_app_context(embedded_assets())); }, failed);
  if (!started) fatal("unable to create thread with 8MiB stack", started.error());
  if (failed || !context) {
    std::fputs("the generated application context failed during its creation\n", stderr);
    end_process(kFatalStatus);
  }

  if (auto built = shell.build(*context, **services); !built) fatal("error while building the application", built.error());
  if (hooks.on_built) hooks.on_built(shell, **services);
  int code = shell.run();
  // Whether the program ends or starts anew, nothing runs after this that
  // could write what the page sent or remove the tray's images.
  prepare_process_end(**services);
  // A restart the console asked for follows the exit events; it returns only when it failed.
  if (const updater::UpdaterState& state = *(*services)->updater; state.restart_at_exit()) {
    fatal("failed to restart", updater::restart_program(state.settings()));
  }
  end_process(code);
}

}  // namespace velmora::app
