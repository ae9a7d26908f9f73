// velmora-gui-probe: the real program plus a few commands for tests and
// benchmarks. Options:
//   --load URL      load URL in the main window, bypassing the navigation rules
//   --eval FILE     run FILE's text as an async function body in the main window
//                   once the page has loaded; print "PROBE_RESULT <json>" or
//                   "PROBE_ERROR <text>", then exit (unless --stay)
//   --stay          keep running after --eval
// Run events are printed as "PROBE_EVENT <name>".

#include <glib.h>

#include <cstdio>
#include <memory>
#include <tuple>
#include <fstream>
#include <sstream>
#include <string>

#include "app/run.hpp"

namespace {

using velmora::commands::Invocation;
using velmora::commands::json;
using velmora::commands::Mode;

void probe_echo(Invocation& inv) {
  auto value = inv.required<json>("value");
  if (!value) return inv.reject(value.error());
  inv.resolve(*value);
}

void probe_channel(Invocation& inv) {
  auto channel = inv.channel("channel");
  if (!channel) return inv.reject(channel.error());
  auto count = inv.required<std::uint32_t>("count");
  if (!count) return inv.reject(count.error());
  for (std::uint32_t i = 0; i < *count; ++i) (*channel)->send(json{{"n", i}});
  (*channel)->close();
  inv.resolve(*count);
}

velmora::shell::Shell* g_shell = nullptr;

void probe_exit(Invocation& inv) {
  auto code = inv.required<std::uint32_t>("code");
  if (!code) return inv.reject(code.error());
  inv.resolve(nullptr);
  g_shell->request_exit(static_cast<int>(*code));
}

const velmora::commands::CommandSpec kProbeCommands[] = {
    {"probe_exit", Mode::Sync, &probe_exit},
    {"probe_echo", Mode::Async, &probe_echo},
    {"probe_sync_echo", Mode::Sync, &probe_echo},
    {"probe_channel", Mode::Async, &probe_channel, true},
};

// Our own pages also wait for the console's bridge module.
constexpr const char* kPrelude = R"JS(
for (let i = 0; i < 400 && location.protocol === 'app:' && !window.__velmoraIpc; i++) {
  await new Promise((r) => setTimeout(r, 25));
}
)JS";

struct Pending {
  velmora::shell::Shell* shell;
  std::string script;
  bool stay;
};

void run_script(Pending* pending) {
  pending->shell->call_in_page("main", pending->script, [pending](std::expected<std::string, std::string> result) {
    if (result) {
      std::printf("PROBE_RESULT %s\n", result->c_str());
    } else {
      std::printf("PROBE_ERROR %s\n", result.error().c_str());
    }
    std::fflush(stdout);
    if (!pending->stay) pending->shell->request_exit(0);
    delete pending;
  });
}

// Polls until a page other than the initial blank one has finished loading.
gboolean wait_for_page(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  pending->shell->call_in_page(
      "main", "return document.readyState + ' ' + location.href;",
      [pending](std::expected<std::string, std::string> state) {
        if (state && state->starts_with("\"complete ") && state->find("about:blank") == std::string::npos) {
          run_script(pending);
        } else {
          g_timeout_add(50, wait_for_page, pending);
        }
      });
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  std::string load, script;
  bool stay = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--load" && i + 1 < argc) {
      load = argv[++i];
    } else if (arg == "--eval" && i + 1 < argc) {
      std::ifstream in(argv[++i]);
      std::stringstream text;
      text << in.rdbuf();
      script = text.str();
    } else if (arg == "--stay") {
      stay = true;
    }
  }

  velmora::app::RunHooks hooks;
  hooks.extra_commands = kProbeCommands;
  hooks.on_run_event = [](velmora::shell::RunEvent event) {
    const char* names[] = {"ready", "exit_requested", "exit"};
    std::printf("PROBE_EVENT %s\n", names[static_cast<int>(event)]);
    std::fflush(stdout);
  };
  hooks.on_built = [load, script, stay](velmora::shell::Shell& shell) {
    g_shell = &shell;
    if (!load.empty()) shell.load_unchecked("main", load);
    if (script.empty()) return;
    g_timeout_add(50, wait_for_page, new Pending{&shell, std::string(kPrelude) + script, stay});
  };
  velmora::app::run(hooks);
}
