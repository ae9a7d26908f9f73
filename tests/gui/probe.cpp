// velmora-gui-probe: the real program plus a few commands for tests and
// benchmarks. Options:
//   --load URL      load URL in the main window, bypassing the navigation rules
//   --eval FILE     run FILE's text as an async function body in the main window
//                   once the page has loaded; print "PROBE_RESULT <json>" or
//                   "PROBE_ERROR <text>", then exit (unless --stay)
//   --stay          keep running after --eval
//   --serve         read JSON lines {"id":N,"window":"main","body":"..."} on
//                   standard input, run each body as an async function in that
//                   window and print "PROBE_REPLY {"id":N,"ok":<result>}" or
//                   "PROBE_REPLY {"id":N,"err":"<text>"}"; the program exits
//                   when standard input closes
//   --gateway URL   the default gateway of start-up's clients and the tray's
//                   poller (a fake or a closed port on 127.0.0.1)
//   --update-endpoint URL, --update-pubkey TEXT, --update-ca-file FILE,
//   --update-program FILE
//                   the updater's start-up options (a loopback update host,
//                   a test key, the program to replace and restart)
// Run events are printed as "PROBE_EVENT <name>".

#include <glib.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <tuple>
#include <fstream>
#include <sstream>
#include <string>

#include <stdexcept>

#include "app/run.hpp"
#include "commands/capture_cmd.hpp"
#include "util/json.hpp"
#include "probe_commands.hpp"

namespace {

using velmora::commands::Invocation;
using velmora::commands::json;
using velmora::commands::Mode;
using namespace velmora::testing;

velmora::shell::Shell* g_shell = nullptr;

void probe_throw(Invocation&) { throw std::runtime_error("secret-token-0123456789"); }

void probe_open_window(Invocation& inv) {
  auto label = inv.required<std::string>("label");
  if (!label) return inv.reject(label.error());
  // The configuration holds views: keep the texts for the window's life.
  static std::deque<std::string> texts;
  velmora::app::WindowConfig config = velmora::app::kMainWindow;
  config.label = texts.emplace_back(*label);
  config.title = texts.emplace_back("Velmora window " + *label);
  config.width = 400;
  config.height = 300;
  config.min_width = 200;
  config.min_height = 150;
  auto created = inv.services().handle->create_window(config);
  if (!created) return inv.reject(created.error());
  inv.resolve(true);
}

void probe_window_exists(Invocation& inv) {
  auto label = inv.required<std::string>("label");
  if (!label) return inv.reject(label.error());
  inv.resolve(inv.services().handle->has_window(*label));
}

/// Shows a hidden window again, as the tray's "show" will.
void probe_show_window(Invocation& inv) {
  auto label = inv.required<std::string>("label");
  if (!label) return inv.reject(label.error());
  auto shown = inv.services().handle->show_window(*label, true);
  if (!shown) return inv.reject(shown.error());
  inv.resolve(true);
}

void probe_context_menu(Invocation& inv) { inv.resolve(g_shell->context_menu_actions_after_filter("main")); }

/// Presses the quick-capture hotkey as the key grabber would.
void probe_toggle_capture(Invocation& inv) {
  velmora::commands::toggle_quick_capture(*inv.services().handle, velmora::app::ShortcutState::Pressed);
  inv.resolve(inv.services().handle->window_visible("quickcapture").value_or(false));
}

/// Runs `body` as an async function in the window `label`; replies {ok: result}
/// or {err: text}.
void probe_eval_in(Invocation& inv) {
  auto label = inv.required<std::string>("label");
  if (!label) return inv.reject(label.error());
  auto body = inv.required<std::string>("body");
  if (!body) return inv.reject(body.error());
  std::string script = *body;
  auto held = std::make_shared<Invocation>(std::move(inv));
  g_shell->call_in_page(*label, std::move(script), [held](std::expected<std::string, std::string> result) {
    if (!result) return held->resolve(json{{"err", result.error()}});
    auto parsed = velmora::util::parse_json(*result);
    held->resolve(parsed ? json{{"ok", *parsed}} : json{{"err", parsed.error()}});
  });
}

/// The page calls made into a window's view so far (-1: no such window).
void probe_page_calls(Invocation& inv) {
  auto label = inv.required<std::string>("label");
  if (!label) return inv.reject(label.error());
  inv.resolve(g_shell->page_calls(*label));
}

/// Destroys the window `label` at once, as if the desktop had closed it for good.
void probe_destroy_window(Invocation& inv) {
  auto label = inv.required<std::string>("label");
  if (!label) return inv.reject(label.error());
  g_shell->destroy_window(*label);
  inv.resolve(nullptr);
}

/// Prints "PROBE_SAY <text>" so that a test can act at this point of a script.
void probe_say(Invocation& inv) {
  auto text = inv.required<std::string>("text");
  if (!text) return inv.reject(text.error());
  std::printf("PROBE_SAY %s\n", text->c_str());
  std::fflush(stdout);
  inv.resolve(nullptr);
}

const velmora::commands::CommandSpec kProbeCommands[] = {
    {"probe_exit", Mode::Sync, &probe_exit},
    {"probe_echo", Mode::Async, &probe_echo},
    {"probe_sync_echo", Mode::Sync, &probe_echo},
    {"probe_channel", Mode::Async, &probe_channel, true},
    {"probe_sync_channel", Mode::Sync, &probe_channel, true},
    {"probe_record", Mode::Async, &probe_record},
    {"probe_throw", Mode::Async, &probe_throw},
    {"probe_open_window", Mode::Sync, &probe_open_window},
    {"probe_window_exists", Mode::Sync, &probe_window_exists},
    {"probe_show_window", Mode::Sync, &probe_show_window},
    {"probe_context_menu", Mode::Sync, &probe_context_menu},
    {"probe_toggle_capture", Mode::Sync, &probe_toggle_capture},
    {"probe_eval_in", Mode::Sync, &probe_eval_in},
    {"probe_say", Mode::Sync, &probe_say},
    {"probe_page_calls", Mode::Sync, &probe_page_calls},
    {"probe_destroy_window", Mode::Sync, &probe_destroy_window},
    {"probe_start_daemon", Mode::Async, &probe_start_daemon},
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
    if (!pending->stay) pending->shell->handle()->request_exit(0);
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

// One request of --serve: run its body in its window, print the reply.
void serve_line(const std::string& line) {
  auto request = velmora::util::parse_json(line);
  json id = request && request->is_object() ? request->value("id", json(nullptr)) : json(nullptr);
  auto reply = [id](json outcome) {
    outcome["id"] = id;
    std::printf("PROBE_REPLY %s\n", outcome.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    std::fflush(stdout);
  };
  if (!request || !request->is_object() || !request->contains("body") || !(*request)["body"].is_string()) {
    return reply(json{{"err", "a request is a JSON object with a text `body`"}});
  }
  std::string window = request->value("window", std::string("main"));
  g_shell->call_in_page(window, (*request)["body"].get<std::string>(),
                        [reply](std::expected<std::string, std::string> result) {
                          if (!result) return reply(json{{"err", result.error()}});
                          auto parsed = velmora::util::parse_json(*result);
                          reply(parsed ? json{{"ok", *parsed}} : json{{"err", parsed.error()}});
                        });
}

gboolean on_serve_input(GIOChannel* channel, GIOCondition, gpointer) {
  for (;;) {
    gchar* text = nullptr;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_NORMAL) {
      std::string line(text, length);
      g_free(text);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      if (!line.empty()) serve_line(line);
      continue;
    }
    g_free(text);
    if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
    // End of input (or a broken pipe): the driver has gone.
    g_shell->handle()->request_exit(0);
    return G_SOURCE_REMOVE;
  }
}

void serve_standard_input() {
  GIOChannel* channel = g_io_channel_unix_new(0);
  g_io_channel_set_encoding(channel, nullptr, nullptr);
  g_io_channel_set_flags(channel, G_IO_FLAG_NONBLOCK, nullptr);
  g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_serve_input, nullptr);
  g_io_channel_unref(channel);
}

}  // namespace

int main(int argc, char** argv) {
  std::string load, script;
  bool stay = false;
  bool serve = false;
  velmora::app::RunHooks hooks;
  velmora::app::StartupOptions& options = hooks.startup_options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--gateway" && i + 1 < argc) {
      options.default_gateway_url = argv[++i];
    } else if (arg == "--update-endpoint" && i + 1 < argc) {
      options.update_endpoint = argv[++i];
    } else if (arg == "--update-pubkey" && i + 1 < argc) {
      options.update_pubkey = argv[++i];
    } else if (arg == "--update-ca-file" && i + 1 < argc) {
      options.update_ca_file = argv[++i];
    } else if (arg == "--update-program" && i + 1 < argc) {
      options.update_program = argv[++i];
    } else if (arg == "--load" && i + 1 < argc) {
      load = argv[++i];
    } else if (arg == "--eval" && i + 1 < argc) {
      std::ifstream in(argv[++i]);
      std::stringstream text;
      text << in.rdbuf();
      script = text.str();
    } else if (arg == "--stay") {
      stay = true;
    } else if (arg == "--serve") {
      serve = true;
    }
  }

  hooks.extra_commands = kProbeCommands;
  hooks.on_run_event = [](velmora::shell::RunEvent event) {
    const char* names[] = {"ready", "exit_requested", "exit"};
    std::printf("PROBE_EVENT %s\n", names[static_cast<int>(event)]);
    std::fflush(stdout);
  };
  hooks.on_built = [load, script, stay, serve](velmora::shell::Shell& shell, velmora::app::AppServices&) {
    g_shell = &shell;
    if (!load.empty()) shell.load_unchecked("main", load);
    if (serve) serve_standard_input();
    if (script.empty()) return;
    g_timeout_add(50, wait_for_page, new Pending{&shell, std::string(kPrelude) + script, stay});
  };
  velmora::app::run(hooks);
}
