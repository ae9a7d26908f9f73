// The shell's windows and their policies: a window with its web view, the
// navigation rules, reloads after a web process crash, the context-menu
// filter, and refused downloads.

#include <array>
#include <cstdio>

#include "platform/platform.hpp"
#include "shell/acl.hpp"
#include "shell/shell_impl.hpp"

namespace velmora::shell {
namespace {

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
  rec->outbox->close();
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

/// Runs a script in the view while it lives. The outbox is closed before the
/// view goes; the weak reference also covers a view that ends another way.
PageOutbox::PageCall page_call_for(WebKitWebView* view) {
  auto ref = std::shared_ptr<GWeakRef>(new GWeakRef, [](GWeakRef* r) {
    g_weak_ref_clear(r);
    delete r;
  });
  g_weak_ref_init(ref.get(), view);
  return [ref](const std::string& script) {
    auto* live = static_cast<WebKitWebView*>(g_weak_ref_get(ref.get()));
    if (live == nullptr) return;
    webkit_web_view_evaluate_javascript(live, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    g_object_unref(live);
  };
}

}  // namespace

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  std::fputs("download refused: the console downloads nothing\n", stderr);
  webkit_download_cancel(download);
}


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
  rec->outbox = PageOutbox::create(main, page_call_for(view));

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
  // Commands still running keep the outbox, which from now on drops their
  // deliveries and only answers their calls.
  rec->outbox->close();
  if (rec->view != nullptr) g_signal_handlers_disconnect_by_data(rec->view, rec);
  g_signal_handlers_disconnect_by_data(rec->content, rec);
  g_object_unref(rec->content);
  std::erase_if(windows, [rec](const auto& w) { return w.get() == rec; });
}

}  // namespace velmora::shell
