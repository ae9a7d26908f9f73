#include "shell/shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#include <webkit2/webkit2.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "platform/platform.hpp"
#include "shell/acl.hpp"
#include "shell/facilities.hpp"
#include "shell/main_queue.hpp"
#include "shell/shortcut.hpp"
#include "util/json.hpp"
#include "util/private_files.hpp"
#include "util/runtime.hpp"
#include "util/secret.hpp"

namespace velmora::shell {
namespace {

using commands::json;

// Links that open a new window (target _blank, or a Ctrl/Shift click) on the
// web go to the desktop's default handler instead of the web view. Registered
// in the bubbling phase on window, so a handler of the page runs first.
constexpr const char* kOpenerScript = R"JS(
(function () {
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var target = e.target;
    var a = target && target.closest ? target.closest('a') : null;
    if (!a || !a.href) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href, window.location.href); } catch (_) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmora;
    if (h) h.postMessage(JSON.stringify({ cmd: 'plugin:opener|open_url', args: { url: url.href } }));
  });
})();
)JS";

// A crash loop must not spin: this many reloads within the window below, then
// the window shows a plain message instead of the console.
constexpr int kMaxReloads = 3;
constexpr auto kReloadWindow = std::chrono::seconds(60);
constexpr const char* kConsoleFailedText =
    "The Velmora console stopped unexpectedly and could not be restarted.\n"
    "Quit Velmora Desktop and start it again.";

// Context menu entries that would download something or open a new window.
constexpr std::array kRefusedMenuActions{
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
};

struct WindowRec {
  Shell::Impl* impl = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  /// Null once the console was given up after repeated crashes.
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::deque<std::chrono::steady_clock::time_point> crashes;
};

/// Carries one answer back to the page's promise as the JSON text of
/// {"ok": reply} or {"err": rejection}.
class PageResolver final : public commands::Resolver {
 public:
  PageResolver(std::shared_ptr<MainQueue> main, WebKitScriptMessageReply* reply, JSCContext* context)
      : main_(std::move(main)),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PageResolver() override {
    // A call is always answered, so the page's promise never hangs.
    if (!answered_) answer("err", json("the call ended without a reply"));
    main_->post([reply = reply_, context = context_] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  void resolve(json reply) override { answer("ok", std::move(reply)); }
  void reject(json error) override { answer("err", std::move(error)); }

 private:
  void answer(const char* key, json value) {
    if (answered_.exchange(true)) return;
    json envelope = json::object();
    envelope[key] = std::move(value);
    WebKitScriptMessageReply* reply = webkit_script_message_reply_ref(reply_);
    JSCContext* context = JSC_CONTEXT(g_object_ref(context_));
    main_->post([reply, context, text = util::json_text(envelope)] {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  std::shared_ptr<MainQueue> main_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

/// Pushes channel deliveries into the page's channel registry, through the
/// same queue as the replies, so a message sent before a reply arrives first.
class PageChannelSink final : public commands::ChannelSink {
 public:
  PageChannelSink(std::shared_ptr<MainQueue> main, WebKitWebView* view) : main_(std::move(main)) {
    g_weak_ref_init(view_.get(), view);
  }
  ~PageChannelSink() override {
    // The weak reference is cleared on the main thread, after every queued push.
    main_->post([view = std::move(view_)] { g_weak_ref_clear(view.get()); });
  }

  void push(std::uint32_t channel_id, json delivery) override {
    std::string script = "window.__velmoraIpc&&window.__velmoraIpc.push(" + std::to_string(channel_id) + "," +
                         util::json_text(delivery) + ")";
    main_->post([view_ref = view_, script = std::move(script)] {
      auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(view_ref.get()));
      if (view == nullptr) return;
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      g_object_unref(view);
    });
  }

 private:
  std::shared_ptr<MainQueue> main_;
  std::shared_ptr<GWeakRef> view_ = std::make_shared<GWeakRef>();
};

std::shared_ptr<PageChannelSink> make_channel_sink(const std::shared_ptr<MainQueue>& main, WebKitWebView* view) {
  return std::make_shared<PageChannelSink>(main, view);
}

}  // namespace

class ShellHandle;

struct Shell::Impl {
  ShellConfig config;
  std::shared_ptr<MainQueue> main;
  std::shared_ptr<ShellHandle> handle;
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

/// The application handle of the windowed program.
class ShellHandle final : public app::AppHandle {
 public:
  explicit ShellHandle(Shell::Impl& impl) : impl_(impl) {}

  void post_to_main(std::move_only_function<void()> fn) override { impl_.main->post(std::move(fn)); }
  bool on_main_thread() const override { return impl_.main->on_loop_thread(); }
  void request_exit(int code) override { impl_.request_exit(code); }

  bool has_window(std::string_view label) const override { return impl_.find(label) != nullptr; }
  std::expected<void, std::string> create_window(const app::WindowConfig& config) override {
    if (!impl_.built) return std::unexpected(std::string("the shell is not built yet"));
    auto created = impl_.create_window(config);
    if (!created) return std::unexpected(created.error());
    return {};
  }
  std::expected<void, std::string> show_window(std::string_view label, bool focus) override {
    WindowRec* rec = impl_.find(label);
    if (rec == nullptr) return no_window(label);
    gtk_widget_show_all(rec->window);
    if (focus) gtk_window_present(GTK_WINDOW(rec->window));
    return {};
  }
  std::expected<void, std::string> hide_window(std::string_view label) override {
    WindowRec* rec = impl_.find(label);
    if (rec == nullptr) return no_window(label);
    gtk_widget_hide(rec->window);
    return {};
  }
  std::expected<void, std::string> focus_window(std::string_view label) override {
    WindowRec* rec = impl_.find(label);
    if (rec == nullptr) return no_window(label);
    gtk_window_present(GTK_WINDOW(rec->window));
    if (rec->view != nullptr) gtk_widget_grab_focus(GTK_WIDGET(rec->view));
    return {};
  }
  std::expected<void, std::string> unminimize_window(std::string_view label) override {
    WindowRec* rec = impl_.find(label);
    if (rec == nullptr) return no_window(label);
    gtk_window_deiconify(GTK_WINDOW(rec->window));
    return {};
  }
  std::optional<bool> window_visible(std::string_view label) const override {
    WindowRec* rec = impl_.find(label);
    if (rec == nullptr) return std::nullopt;
    return gtk_widget_get_visible(rec->window) != FALSE;
  }
  std::optional<app::MonitorInfo> primary_monitor() const override {
    if (!impl_.built) return std::nullopt;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
    // Without a primary monitor set (a bare X server), the first one plays it.
    if (monitor == nullptr && display != nullptr && gdk_display_get_n_monitors(display) > 0) {
      monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    // GTK gives logical pixels and a whole scale; the physical size is their product.
    double scale = gdk_monitor_get_scale_factor(monitor);
    return app::MonitorInfo{area.x * scale, area.y * scale, area.width * scale, area.height * scale, scale};
  }

  bool shortcut_registered(std::string_view accelerator) const override {
    auto shortcut = parse_shortcut(accelerator);
    return shortcut && impl_.shortcuts.contains(shortcut->grab_text);
  }
  std::expected<void, std::string> register_shortcut(std::string_view accelerator,
                                                     std::function<void(app::ShortcutState)> handler) override {
    auto shortcut = parse_shortcut(accelerator);
    if (!shortcut) return std::unexpected(shortcut.error());
    if (!impl_.shortcuts_ready) return std::unexpected(std::string("global shortcuts need an X11 display"));
    if (impl_.shortcuts.contains(shortcut->grab_text)) {
      return std::unexpected(std::string(accelerator) + " is already registered");
    }
    auto [it, _] = impl_.shortcuts.emplace(shortcut->grab_text, std::move(handler));
    if (!keybinder_bind(it->first.c_str(), &Shell::Impl::on_shortcut, &impl_)) {
      impl_.shortcuts.erase(it);
      return std::unexpected(std::string(accelerator) + " is held by another program");
    }
    return {};
  }
  std::expected<void, std::string> unregister_shortcut(std::string_view accelerator) override {
    auto shortcut = parse_shortcut(accelerator);
    if (!shortcut) return std::unexpected(shortcut.error());
    auto it = impl_.shortcuts.find(shortcut->grab_text);
    if (it == impl_.shortcuts.end()) return std::unexpected(std::string(accelerator) + " is not registered");
    keybinder_unbind_all(it->first.c_str());
    impl_.shortcuts.erase(it);
    return {};
  }

 private:
  static std::expected<void, std::string> no_window(std::string_view label) {
    return std::unexpected("no window " + std::string(label));
  }
  Shell::Impl& impl_;
};

namespace {

void reply_now(WebKitScriptMessageReply* reply, JSCValue* message, const json& envelope) {
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), util::json_text(envelope).c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

json error_envelope(std::string text) {
  json envelope = json::object();
  envelope["err"] = std::move(text);
  return envelope;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* rec = static_cast<WindowRec*>(data);
  if (!runtime::guarded("ipc message", [&] { rec->impl->handle_message(*rec, value, reply); })) {
    reply_now(reply, value, error_envelope("the call could not be handled"));
  }
  return TRUE;
}

}  // namespace

void Shell::Impl::handle_message(WindowRec& rec, JSCValue* value, WebKitScriptMessageReply* reply) {
  // A message can carry a secret (an imported key, a token): once parsed, our
  // copies of its text are wiped; its arguments move on without a copy.
  util::Secret text;
  if (jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = util::Secret(std::string_view(raw));
    explicit_bzero(raw, text.size());
    g_free(raw);
  }
  auto parsed = util::parse_json(text.view());
  text = util::Secret();
  if (!parsed || !parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
    reply_now(reply, value, error_envelope(parsed ? "malformed invoke message" : "malformed invoke message: " + parsed.error()));
    return;
  }
  json& message = *parsed;
  std::string command = message["cmd"].get<std::string>();
  json args = message.contains("args") ? std::move(message["args"]) : json::object();
  if (args.is_null()) args = json::object();

  // Only our own pages may call the native side. A facility call from any
  // other page is refused as the ACL refuses it; a program command with a
  // text of its own.
  const char* page = rec.view != nullptr ? webkit_web_view_get_uri(rec.view) : nullptr;
  if (page == nullptr || !is_app_page(page)) {
    std::string refusal =
        command.starts_with("plugin:") ? acl_refusal_text(command) : "Command " + command + " not allowed from this page";
    reply_now(reply, value, error_envelope(std::move(refusal)));
    return;
  }

  auto resolver = std::make_shared<PageResolver>(main, reply, jsc_value_get_context(value));
  commands::Call call{std::move(args), rec.label, resolver, make_channel_sink(main, rec.view), services};
  switch (check_invocation(command, rec.label, context->granted_commands)) {
    case Verdict::Refused:
      resolver->reject(acl_refusal_text(command));
      return;
    case Verdict::Allowed:
      if (const auto* spec = commands::find_command(command, facility_table())) {
        commands::run_command(*spec, std::move(call));
      } else {
        resolver->reject(commands::not_found_text(command));
      }
      return;
    case Verdict::ProgramCommand:
      if (!commands::dispatch_command(command, std::move(call), config.extra_commands)) {
        resolver->reject(commands::not_found_text(command));
      }
      return;
  }
}

namespace {

gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, WindowRec* rec);

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  gboolean handled = FALSE;
  bool ok = runtime::guarded("navigation policy",
                             [&] { handled = decide_policy(decision, type, static_cast<WindowRec*>(data)); });
  if (!ok) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return handled;
}

gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, WindowRec* rec) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // What the view cannot show it would download: refuse it instead.
    if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri != nullptr ? uri : "";

  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_page(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
#ifdef VELMORA_PROBE
  if (auto it = rec->impl->unchecked_loads.find(target); it != rec->impl->unchecked_loads.end()) {
    rec->impl->unchecked_loads.erase(it);
    webkit_policy_decision_use(decision);
    return TRUE;
  }
#endif
  // Everything else stays out of the web view. A link the user followed in
  // the main window to the web or a mail or phone address goes to the
  // desktop's handler; script alone never opens anything.
  webkit_policy_decision_ignore(decision);
  bool followed = webkit_navigation_action_is_user_gesture(action) &&
                  webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (followed && rec->label == "main" && opener_url_allowed(target)) {
    if (auto opened = rec->impl->services->platform.opener->open_url(target); !opened) {
      std::fprintf(stderr, "%s\n", opened.error().c_str());
    }
  }
  return TRUE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* rec = static_cast<WindowRec*>(data);
  bool handled = false;
  if (rec->impl->config.on_close_requested) {
    runtime::guarded("window event", [&] { handled = rec->impl->config.on_close_requested(rec->label); });
  }
  return handled ? TRUE : FALSE;
}

void on_window_destroyed(GtkWidget*, gpointer data) {
  auto* rec = static_cast<WindowRec*>(data);
  rec->impl->drop_window(rec);
}

void give_up_console(WindowRec* rec) {
  std::fprintf(stderr, "web view process of window %s keeps ending; showing a notice instead of the console\n",
               rec->label.c_str());
  gtk_container_remove(GTK_CONTAINER(rec->window), GTK_WIDGET(rec->view));
  rec->view = nullptr;
  GtkWidget* label = gtk_label_new(kConsoleFailedText);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_container_add(GTK_CONTAINER(rec->window), label);
  gtk_widget_show(label);
}

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* rec = static_cast<WindowRec*>(data);
  auto now = std::chrono::steady_clock::now();
  while (!rec->crashes.empty() && now - rec->crashes.front() > kReloadWindow) rec->crashes.pop_front();
  rec->crashes.push_back(now);
  if (static_cast<int>(rec->crashes.size()) > kMaxReloads) {
    // Not from inside the view's own signal: the view is destroyed on the way.
    g_signal_handlers_disconnect_by_data(view, rec);
    rec->impl->main->post([impl = rec->impl, label = rec->label] {
      if (WindowRec* found = impl->find(label); found != nullptr && found->view != nullptr) give_up_console(found);
    });
    return TRUE;
  }
  std::fprintf(stderr, "web view process ended (%d); reloading the console (%zu of %d)\n", static_cast<int>(reason),
               rec->crashes.size(), kMaxReloads);
  webkit_web_view_reload(view);
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* it = items; it != nullptr; it = it->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
    auto action = webkit_context_menu_item_get_stock_action(item);
    for (auto refused : kRefusedMenuActions) {
      if (action == refused) {
        webkit_context_menu_remove(menu, item);
        break;
      }
    }
  }
  g_list_free(items);
  return FALSE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  std::fputs("download refused: the console downloads nothing\n", stderr);
  webkit_download_cancel(download);
}

}  // namespace

std::expected<WindowRec*, std::string> Shell::Impl::create_window(const app::WindowConfig& cfg) {
  if (find(cfg.label) != nullptr) return std::unexpected("a window labelled " + std::string(cfg.label) + " exists");
  auto rec = std::make_unique<WindowRec>();
  rec->impl = this;
  rec->label = std::string(cfg.label);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  std::string title(cfg.title);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(cfg.width), static_cast<int>(cfg.height));
  GdkGeometry geometry{};
  geometry.min_width = static_cast<int>(cfg.min_width);
  geometry.min_height = static_cast<int>(cfg.min_height);
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), cfg.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), cfg.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(window), cfg.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), cfg.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window), cfg.skip_taskbar);
  if (cfg.x && cfg.y) gtk_window_move(GTK_WINDOW(window), static_cast<int>(*cfg.x), static_cast<int>(*cfg.y));
  if (!cfg.resizable) gtk_widget_set_size_request(window, static_cast<int>(cfg.width), static_cast<int>(cfg.height));
  std::string role = "velmora-" + rec->label;
  gtk_window_set_role(GTK_WINDOW(window), role.c_str());

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-with-reply-received::velmora", G_CALLBACK(on_script_message), rec.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "velmora", nullptr);
  WebKitUserScript* opener = webkit_user_script_new(kOpenerScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, opener);
  webkit_user_script_unref(opener);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                            ucm, "settings", settings, nullptr));
  g_object_unref(settings);
  GdkRGBA background{cfg.background.r / 255.0, cfg.background.g / 255.0, cfg.background.b / 255.0,
                     cfg.background.a / 255.0};
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), rec.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), rec.get());
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), rec.get());
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), rec.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), rec.get());

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  rec->window = window;
  rec->view = view;
  rec->content = ucm;  // owned with this reference until the window goes

  std::string url = std::string(kAppOrigin) + "/" + std::string(cfg.url);
  webkit_web_view_load_uri(view, url.c_str());
  if (cfg.visible) {
    gtk_widget_show_all(window);
    if (cfg.focus) gtk_window_present(GTK_WINDOW(window));
  }
  windows.push_back(std::move(rec));
  return windows.back().get();
}

void Shell::Impl::drop_window(WindowRec* rec) {
  // The record goes with its window; nothing may call back into it later.
  if (rec->view != nullptr) g_signal_handlers_disconnect_by_data(rec->view, rec);
  g_signal_handlers_disconnect_by_data(rec->content, rec);
  g_object_unref(rec->content);
  std::erase_if(windows, [rec](const auto& w) { return w.get() == rec; });
}

namespace {

void serve_app_scheme(WebKitURISchemeRequest* request, Shell::Impl* impl);

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  bool ok = runtime::guarded("app scheme", [&] { serve_app_scheme(request, static_cast<Shell::Impl*>(data)); });
  if (!ok) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "asset could not be served");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

void serve_app_scheme(WebKitURISchemeRequest* request, Shell::Impl* impl) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = impl->context->assets.serve(path != nullptr ? path : "");
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* owned = new std::string(std::move(served->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  std::string content_type(served->content_type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_unix_signal(gpointer data) {
  static_cast<Shell::Impl*>(data)->request_exit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

Shell::Shell(ShellConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {
  impl_->handle = std::make_shared<ShellHandle>(*impl_);
}

Shell::~Shell() = default;

std::shared_ptr<app::AppHandle> Shell::handle() const { return impl_->handle; }

std::expected<void, std::string> Shell::build(const app::AppContext& context, app::AppServices& services) {
  impl_->context = &context;
  impl_->services = &services;
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");

  std::string name(context.product_name);
  g_set_application_name(name.c_str());
  g_set_prgname(std::string(context.package_name).c_str());
  if (context.main_window.dark_theme) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
  auto icon = context.default_icon_rgba;
  if (icon.size() == 32 * 32 * 4) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #06050a; } label { color: #e8e6f0; }", -1,
                                  nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  // Persistent web storage (the console keeps its settings in local storage),
  // inside the data folder, which is made private before anything is stored.
  (void)util::make_private_folder(platform::app_data_dir(context.identifier));
  auto data_dir = platform::app_data_dir(context.identifier) / "webview";
  auto cache_dir = platform::app_cache_dir(context.identifier) / "webview";
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  impl_->web_context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  g_signal_connect(impl_->web_context, "download-started", G_CALLBACK(on_download_started), nullptr);

  webkit_web_context_register_uri_scheme(impl_->web_context, "app", on_app_scheme, impl_.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

  // Global shortcuts grab keys on the X server; elsewhere they are unavailable.
  if (keybinder_supported()) {
    keybinder_init();
    impl_->shortcuts_ready = true;
  }

  impl_->built = true;
  if (auto created = impl_->create_window(context.main_window); !created) return std::unexpected(created.error());

  g_unix_signal_add(SIGTERM, on_unix_signal, impl_.get());
  g_unix_signal_add(SIGINT, on_unix_signal, impl_.get());
  return {};
}

int Shell::run() {
  g_idle_add_full(G_PRIORITY_HIGH, [](gpointer data) -> gboolean {
    static_cast<Impl*>(data)->emit(RunEvent::Ready);
    return G_SOURCE_REMOVE;
  }, impl_.get(), nullptr);
  gtk_main();
  return impl_->exit_code;
}

#ifdef VELMORA_PROBE
void Shell::call_in_page(std::string_view label, std::string body,
                         std::function<void(std::expected<std::string, std::string>)> done) {
  WindowRec* rec = impl_->find(label);
  if (rec == nullptr || rec->view == nullptr) {
    done(std::unexpected("no window " + std::string(label)));
    return;
  }
  auto* callback = new std::function<void(std::expected<std::string, std::string>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      rec->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::expected<std::string, std::string>)>> cb(
            static_cast<std::function<void(std::expected<std::string, std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          std::string message = error != nullptr ? error->message : "javascript failed";
          g_clear_error(&error);
          (*cb)(std::unexpected(message));
          return;
        }
        char* text = jsc_value_to_json(value, 0);
        std::string out = text != nullptr ? text : "null";
        g_free(text);
        g_object_unref(value);
        (*cb)(out);
      },
      callback);
}

void Shell::load_unchecked(std::string_view label, std::string uri) {
  WindowRec* rec = impl_->find(label);
  if (rec == nullptr || rec->view == nullptr) return;
  impl_->unchecked_loads.insert(uri);
  webkit_web_view_load_uri(rec->view, uri.c_str());
}

std::vector<std::string> Shell::context_menu_actions_after_filter(std::string_view label) {
  std::vector<std::string> left;
  WindowRec* rec = impl_->find(label);
  if (rec == nullptr || rec->view == nullptr) return left;
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (int action = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION + 1; action <= WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT;
       ++action) {
    webkit_context_menu_append(
        menu, webkit_context_menu_item_new_from_stock_action(static_cast<WebKitContextMenuAction>(action)));
  }
  auto* hit = static_cast<WebKitHitTestResult*>(g_object_new(
      WEBKIT_TYPE_HIT_TEST_RESULT, "context", WEBKIT_HIT_TEST_RESULT_CONTEXT_LINK, "link-uri",
      "https://example.test/", nullptr));
  gboolean handled = FALSE;
  g_signal_emit_by_name(rec->view, "context-menu", menu, nullptr, hit, &handled);
  auto* actions = static_cast<GEnumClass*>(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
  for (GList* it = webkit_context_menu_get_items(menu); it != nullptr; it = it->next) {
    auto action = webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(it->data));
    GEnumValue* value = g_enum_get_value(actions, action);
    left.emplace_back(value != nullptr ? value->value_nick : "unknown");
  }
  g_type_class_unref(actions);
  g_object_unref(hit);
  g_object_unref(menu);
  return left;
}
#endif

}  // namespace velmora::shell
