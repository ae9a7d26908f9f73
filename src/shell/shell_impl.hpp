#pragma once
// The shell's inside, shared by its parts: the page bridge (page_bridge.cpp),
// the windows and their policies (windows.cpp), the application handle
// (handle.cpp) and the web context, scheme and loop (shell.cpp). Only the
// shell's own files include it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/main_queue.hpp"
#include "shell/outbox.hpp"
#include "shell/shell.hpp"
#include "util/runtime.hpp"

namespace velmora::shell {

struct WindowRec {
  Shell::Impl* impl = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  /// Null once the console was given up after repeated crashes.
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  /// Channel deliveries and replies on their way to the view's page; closed
  /// when the view goes, while commands may still hold it.
  std::shared_ptr<PageOutbox> outbox;
  std::deque<std::chrono::steady_clock::time_point> crashes;
};

struct Shell::Impl {
  ShellConfig config;
  std::shared_ptr<MainQueue> main;
  std::shared_ptr<app::AppHandle> handle;
  const app::AppContext* context = nullptr;
  app::AppServices* services = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::vector<std::unique_ptr<WindowRec>> windows;
  /// Registered global shortcuts by their grab text, each with its handler.
  std::map<std::string, std::function<void(app::ShortcutState)>, std::less<>> shortcuts;
  bool shortcuts_ready = false;
#ifdef VELMORA_PROBE
  std::multiset<std::string> unchecked_loads;
#endif
  int exit_code = 0;
  bool exiting = false;
  bool built = false;

  explicit Impl(ShellConfig cfg) : config(std::move(cfg)), main(MainQueue::create()) {}

  WindowRec* find(std::string_view label) {
    for (auto& w : windows) {
      if (w->label == label) return w.get();
    }
    return nullptr;
  }

  void emit(RunEvent event) {
    if (config.on_run_event) runtime::guarded("run event", [&] { config.on_run_event(event); });
  }

  void request_exit(int code) {
    main->post([this, code] {
      if (exiting) return;
      exiting = true;
      exit_code = code;
      emit(RunEvent::ExitRequested);
      emit(RunEvent::Exit);
      gtk_main_quit();
    });
  }

  /// The key grabber reports presses only.
  static void on_shortcut(const char* grab_text, void* data) {
    auto* impl = static_cast<Impl*>(data);
    auto it = impl->shortcuts.find(std::string_view(grab_text));
    if (it == impl->shortcuts.end()) return;
    auto handler = it->second;  // the handler may replace its own registration
    runtime::guarded("global shortcut", [&] { handler(app::ShortcutState::Pressed); });
  }

  void handle_message(WindowRec& rec, JSCValue* value, WebKitScriptMessageReply* reply);
  std::expected<WindowRec*, std::string> create_window(const app::WindowConfig& cfg);
  void drop_window(WindowRec* rec);
};

/// The handle the shell gives out (handle.cpp).
std::shared_ptr<app::AppHandle> make_shell_handle(Shell::Impl& impl);

/// The page's messages to the native side, connected per window ("velmora"
/// message handler with reply): each becomes one invocation (page_bridge.cpp).
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer window_rec);

/// Downloads are refused for every view of the web context (windows.cpp).
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer);

}  // namespace velmora::shell
