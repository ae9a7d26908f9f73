// The shell itself: the web context with its persistent storage and the
// app:// scheme that serves the embedded console, build and the event loop,
// and the developer probe's extra methods.

#include "shell/shell.hpp"

#include <glib-unix.h>
#include <keybinder.h>

#include <cstdio>

#include "platform/platform.hpp"
#include "shell/acl.hpp"
#include "shell/shell_impl.hpp"
#include "util/private_files.hpp"

namespace velmora::shell {

namespace {

void serve_app_scheme(WebKitURISchemeRequest* request, Shell::Impl* impl);

// When the guarded run reports failure, the request is still finished with a generic error, so
// WebKit is not left waiting for a response.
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
  // A null path is served as the empty path.
  auto served = impl->context->assets.serve(path != nullptr ? path : "");
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes move into a heap string that the GBytes owns; its free function deletes the string
  // when the last reference goes, so the stream may outlive this call.
  auto* owned = new std::string(std::move(served->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // The content type is copied into a std::string for a NUL-terminated pointer.
  std::string content_type(served->content_type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request holds what it needs from here on, so the local references are dropped.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_unix_signal(gpointer data) {
  static_cast<Shell::Impl*>(data)->request_exit(0);
  // Returning G_SOURCE_CONTINUE keeps the handler installed, so a repeated SIGTERM or SIGINT
  // requests exit again.
  return G_SOURCE_CONTINUE;
}

}  // namespace

Shell::Shell(ShellConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {
  // The handle is made here, before build, so posted work can be queued early.
  impl_->handle = make_shell_handle(*impl_);
}

Shell::~Shell() = default;

std::shared_ptr<app::AppHandle> Shell::handle() const { return impl_->handle; }

std::expected<void, std::string> Shell::build(const app::AppContext& context, app::AppServices& services) {
  // Only pointers are kept, which is why the context and services must outlive the shell.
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
  // Only an icon of exactly 32×32 RGBA (32*32*4 = 4096 bytes) is used, read with alpha at 8 bits
  // and a 128-byte row stride; any other size leaves the default icon unset.
  if (icon.size() == 32 * 32 * 4) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }
  // The rules apply to every window on the screen at application priority.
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
  // The web context keeps its own reference to the data manager, so ours is released.
  impl_->web_context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  g_signal_connect(impl_->web_context, "download-started", G_CALLBACK(on_download_started), nullptr);

  // The handler gets the raw Impl pointer with no destroy notify, so Impl must outlive the web
  // context.
  webkit_web_context_register_uri_scheme(impl_->web_context, "app", on_app_scheme, impl_.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

  // Global shortcuts grab keys on the X server; elsewhere they are unavailable.
  if (keybinder_supported()) {
    keybinder_init();
    impl_->shortcuts_ready = true;
  }

  // built is set before the main window is created; a failed creation returns the error with built
  // already true.
  impl_->built = true;
  if (auto created = impl_->create_window(context.main_window); !created) return std::unexpected(created.error());

  // Signal handlers are installed only once the main window exists; both route to request_exit(0).
  g_unix_signal_add(SIGTERM, on_unix_signal, impl_.get());
  g_unix_signal_add(SIGINT, on_unix_signal, impl_.get());
  return {};
}

int Shell::run() {
  // A high-priority idle runs on the first loop iteration, so Ready is emitted once gtk_main is
  // running and ahead of default-priority sources.
  g_idle_add_full(G_PRIORITY_HIGH, [](gpointer data) -> gboolean {
    static_cast<Impl*>(data)->emit(RunEvent::Ready);
    return G_SOURCE_REMOVE;
  }, impl_.get(), nullptr);
  gtk_main();
  // exit_code is read only after gtk_main has returned.
  return impl_->exit_code;
}

#ifdef VELMORA_PROBE
void Shell::call_in_page(std::string_view label, std::string body,
                         std::function<void(std::expected<std::string, std::string>)> done) {
  WindowRec* rec = impl_->find(label);
  // With no such window or view, done runs before this call returns; otherwise it runs later on
  // the loop.
  if (rec == nullptr || rec->view == nullptr) {
    done(std::unexpected("no window " + std::string(label)));
    return;
  }
  // The callback moves to the heap as the async user data; the completion lambda takes it into a
  // unique_ptr, so it is freed on both the error and the success path.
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
        // The result is serialised as JSON without indentation; a null text becomes "null".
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
  // The URI is recorded in unchecked_loads before the load starts.
  impl_->unchecked_loads.insert(uri);
  webkit_web_view_load_uri(rec->view, uri.c_str());
}

std::vector<std::string> Shell::context_menu_actions_after_filter(std::string_view label) {
  std::vector<std::string> left;
  WindowRec* rec = impl_->find(label);
  if (rec == nullptr || rec->view == nullptr) return left;
  WebKitContextMenu* menu = webkit_context_menu_new();
  // Every stock action after NO_ACTION up to PASTE_AS_PLAIN_TEXT is appended, taking the enum
  // values in that range as contiguous.
  for (int action = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION + 1; action <= WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT;
       ++action) {
    webkit_context_menu_append(
        menu, webkit_context_menu_item_new_from_stock_action(static_cast<WebKitContextMenuAction>(action)));
  }
  // A hit-test result built by hand for a link context, so handlers see a link menu.
  auto* hit = static_cast<WebKitHitTestResult*>(g_object_new(
      WEBKIT_TYPE_HIT_TEST_RESULT, "context", WEBKIT_HIT_TEST_RESULT_CONTEXT_LINK, "link-uri",
      "https://example.test/", nullptr));
  gboolean handled = FALSE;
  // The signal is emitted with no event; the handled flag is ignored, and only the items left in
  // the menu matter.
  g_signal_emit_by_name(rec->view, "context-menu", menu, nullptr, hit, &handled);
  // The enum class is referenced to map each remaining action to its nickname and is released
  // after the loop.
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

std::int64_t Shell::page_calls(std::string_view label) {
  WindowRec* rec = impl_->find(label);
  // -1 means no window of that label; otherwise the outbox's count of scripts handed to the page.
  return rec == nullptr ? -1 : static_cast<std::int64_t>(rec->outbox->page_calls());
}

void Shell::destroy_window(std::string_view label) {
  // The widget is destroyed directly, so no close request or on_close_requested call takes place.
  if (WindowRec* rec = impl_->find(label); rec != nullptr) gtk_widget_destroy(rec->window);
}
#endif

}  // namespace velmora::shell
