#include "shell/shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "shell/acl.hpp"
#include "shell/facilities.hpp"
#include "util/json_text.hpp"
#include "util/runtime.hpp"

namespace velmora::shell {
namespace {

using commands::json;

std::thread::id g_main_thread;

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

struct WindowRec {
  Shell::Impl* impl = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

/// Releases a GObject reference on the event-loop thread.
void unref_on_main(gpointer object) {
  if (object == nullptr) return;
  Shell::post_to_main([object] { g_object_unref(object); });
}

/// Carries one answer back to the page's promise as the JSON text of
/// {"ok": reply} or {"err": rejection}.
class PageResolver final : public commands::Resolver {
 public:
  PageResolver(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PageResolver() override {
    // A call is always answered, so the page's promise never hangs.
    if (!answered_.load()) answer(json{{"err", "the call ended without a reply"}});
    WebKitScriptMessageReply* reply = reply_;
    Shell::post_to_main([reply] {
      if (reply != nullptr) webkit_script_message_reply_unref(reply);
    });
    unref_on_main(context_);
  }

  void resolve(json reply) override { answer(json{{"ok", std::move(reply)}}); }
  void reject(json error) override { answer(json{{"err", std::move(error)}}); }

 private:
  void answer(const json& envelope) {
    if (answered_.exchange(true)) return;
    auto text = util::json_text(envelope);
    WebKitScriptMessageReply* reply = webkit_script_message_reply_ref(reply_);
    JSCContext* context = JSC_CONTEXT(g_object_ref(context_));
    Shell::post_to_main([reply, context, text = std::move(text)] {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

/// Pushes channel deliveries into the page's channel registry.
class PageChannelSink final : public commands::ChannelSink {
 public:
  explicit PageChannelSink(WebKitWebView* view) { g_weak_ref_init(&view_, view); }
  ~PageChannelSink() override { g_weak_ref_clear(&view_); }

  void push(std::uint32_t channel_id, json delivery) override {
    std::string script = "window.__velmoraIpc&&window.__velmoraIpc.push(" + std::to_string(channel_id) + "," +
                         util::json_text(delivery) + ")";
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&view_));
    if (view == nullptr) return;
    Shell::post_to_main([view, script = std::move(script)] {
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      g_object_unref(view);
    });
  }

 private:
  GWeakRef view_;
};

}  // namespace

struct Shell::Impl {
  const app::AppContext& context;
  ShellConfig config;
  WebKitWebContext* web_context = nullptr;
  std::vector<std::unique_ptr<WindowRec>> windows;
  std::multiset<std::string> unchecked_loads;
  int exit_code = 0;
  bool exiting = false;

  Impl(const app::AppContext& ctx, ShellConfig cfg) : context(ctx), config(std::move(cfg)) {}

  WindowRec* find(std::string_view label) {
    for (auto& w : windows) {
      if (w->label == label) return w.get();
    }
    return nullptr;
  }

  void emit(RunEvent event) {
    if (config.on_run_event) runtime::guarded("run event", [&] { config.on_run_event(event); });
  }

  void handle_message(WindowRec& rec, JSCValue* value, WebKitScriptMessageReply* reply);
  WindowRec* create_window(const app::WindowConfig& cfg);
};

namespace {

void reply_now(WebKitScriptMessageReply* reply, JSCValue* message, const json& envelope) {
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), util::json_text(envelope).c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* rec = static_cast<WindowRec*>(data);
  runtime::guarded("ipc message", [&] { rec->impl->handle_message(*rec, value, reply); });
  return TRUE;
}

}  // namespace

void Shell::Impl::handle_message(WindowRec& rec, JSCValue* value, WebKitScriptMessageReply* reply) {
  std::string text;
  if (jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw;
    g_free(raw);
  }
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    reply_now(reply, value, json{{"err", "malformed invoke message"}});
    return;
  }
  std::string command = message["cmd"].get<std::string>();
  json args = message.contains("args") ? std::move(message["args"]) : json::object();
  if (args.is_null()) args = json::object();

  // Only our own top-level pages may call the native side.
  const char* page = webkit_web_view_get_uri(rec.view);
  if (page == nullptr || !is_app_page(page)) {
    reply_now(reply, value, json{{"err", "Command " + command + " not allowed from this page"}});
    return;
  }

  auto resolver = std::make_shared<PageResolver>(reply, jsc_value_get_context(value));
  switch (check_invocation(command, rec.label, context.granted_commands)) {
    case Verdict::Refused:
      resolver->reject(acl_refusal_text(command));
      return;
    case Verdict::Allowed:
      run_facility(context, command, args, *resolver);
      return;
    case Verdict::ProgramCommand:
      break;
  }
  commands::Call call{std::move(args), rec.label, resolver, std::make_shared<PageChannelSink>(rec.view)};
  if (!commands::dispatch_command(command, std::move(call), config.extra_commands)) {
    resolver->reject(commands::not_found_text(command));
  }
}

namespace {

gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, WindowRec* rec);

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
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
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri != nullptr ? uri : "";

  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_page(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (auto it = rec->impl->unchecked_loads.find(target); it != rec->impl->unchecked_loads.end()) {
    rec->impl->unchecked_loads.erase(it);
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Everything else stays out of the web view; a link the user followed to
  // the web or a mail or phone address goes to the desktop's handler.
  webkit_policy_decision_ignore(decision);
  bool followed = webkit_navigation_action_is_user_gesture(action) ||
                  webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (followed && opener_url_allowed(target)) {
    if (auto opened = platform::open_url(target); !opened) std::fprintf(stderr, "%s\n", opened.error().c_str());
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

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  std::fprintf(stderr, "web view process ended (%d); reloading the console\n", static_cast<int>(reason));
  webkit_web_view_reload(view);
  return TRUE;
}

}  // namespace

WindowRec* Shell::Impl::create_window(const app::WindowConfig& cfg) {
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
  g_object_unref(ucm);
  g_object_unref(settings);
  GdkRGBA background{cfg.background.r / 255.0, cfg.background.g / 255.0, cfg.background.b / 255.0,
                     cfg.background.a / 255.0};
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), rec.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), rec.get());

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  rec->window = window;
  rec->view = view;

  std::string url = std::string(kAppOrigin) + "/" + std::string(cfg.url);
  webkit_web_view_load_uri(view, url.c_str());
  if (cfg.visible) {
    gtk_widget_show_all(window);
    if (cfg.focus) gtk_window_present(GTK_WINDOW(window));
  }
  windows.push_back(std::move(rec));
  return windows.back().get();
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
  auto served = impl->context.assets.serve(path != nullptr ? path : "");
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
  static_cast<Shell*>(data)->request_exit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

Shell::Shell(const app::AppContext& context, ShellConfig config)
    : impl_(std::make_unique<Impl>(context, std::move(config))) {}

Shell::~Shell() = default;

std::expected<void, std::string> Shell::build() {
  g_main_thread = std::this_thread::get_id();
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");

  std::string name(impl_->context.product_name);
  g_set_application_name(name.c_str());
  g_set_prgname(std::string(impl_->context.package_name).c_str());
  if (impl_->context.main_window.dark_theme) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
  auto icon = impl_->context.default_icon_rgba;
  if (icon.size() == 32 * 32 * 4) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #06050a; }", -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  // Persistent web storage (the console keeps its settings in local storage).
  auto data_dir = platform::app_data_dir(impl_->context.identifier) / "webview";
  auto cache_dir = platform::app_cache_dir(impl_->context.identifier) / "webview";
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  impl_->web_context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);

  webkit_web_context_register_uri_scheme(impl_->web_context, "app", on_app_scheme, impl_.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

  impl_->create_window(impl_->context.main_window);

  g_unix_signal_add(SIGTERM, on_unix_signal, this);
  g_unix_signal_add(SIGINT, on_unix_signal, this);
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

void Shell::request_exit(int code) {
  Impl* impl = impl_.get();
  post_to_main([impl, code] {
    if (impl->exiting) return;
    impl->exiting = true;
    impl->exit_code = code;
    impl->emit(RunEvent::ExitRequested);
    impl->emit(RunEvent::Exit);
    gtk_main_quit();
  });
}

bool Shell::hide_window(std::string_view label) {
  WindowRec* rec = impl_->find(label);
  if (rec == nullptr) return false;
  gtk_widget_hide(rec->window);
  return true;
}

void Shell::call_in_page(std::string_view label, std::string body,
                         std::function<void(std::expected<std::string, std::string>)> done) {
  WindowRec* rec = impl_->find(label);
  if (rec == nullptr) {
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
  if (rec == nullptr) return;
  impl_->unchecked_loads.insert(uri);
  webkit_web_view_load_uri(rec->view, uri.c_str());
}

void Shell::post_to_main(std::function<void()> fn) {
  if (std::this_thread::get_id() == g_main_thread) {
    runtime::guarded("main-thread call", fn);
    return;
  }
  auto* task = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        runtime::guarded("main-thread call", *static_cast<std::function<void()>*>(data));
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace velmora::shell
