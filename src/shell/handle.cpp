// The application handle of the windowed program: posts to the main thread,
// exit requests, window operations, the primary monitor and global shortcuts.

#include <keybinder.h>

#include "shell/shell_impl.hpp"
#include "shell/shortcut.hpp"

namespace velmora::shell {

/// The application handle of the windowed program.
class ShellHandle final : public app::AppHandle {
 public:
  // Holds a reference, not ownership: the Impl must outlive every copy of the shared pointer that
  // make_shell_handle returns.
  explicit ShellHandle(Shell::Impl& impl) : impl_(impl) {}

  void post_to_main(std::move_only_function<void()> fn) override { impl_.main->post(std::move(fn)); }
  bool on_main_thread() const override { return impl_.main->on_loop_thread(); }
  void request_exit(int code) override { impl_.request_exit(code); }

  bool has_window(std::string_view label) const override { return impl_.find(label) != nullptr; }
  std::expected<void, std::string> create_window(const app::WindowConfig& config) override {
    // Before the shell is built there is nothing to attach a window to; on success the created
    // value is dropped and only the outcome is passed on.
    if (!impl_.built) return std::unexpected(std::string("the shell is not built yet"));
    auto created = impl_.create_window(config);
    if (!created) return std::unexpected(created.error());
    return {};
  }
  std::expected<void, std::string> show_window(std::string_view label, bool focus) override {
    WindowRec* rec = impl_.find(label);
    if (rec == nullptr) return no_window(label);
    // Shows the window with all its children; it is raised and given focus only when focus is
    // asked for.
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
    // After raising the window, keyboard focus moves into the web view when there is one, so that
    // keys reach the page.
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
    // A null result means no such label; false means the window exists but is hidden.
    return gtk_widget_get_visible(rec->window) != FALSE;
  }
  std::optional<app::MonitorInfo> primary_monitor() const override {
    // Before the shell is built no display is queried.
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
    // For example, a monitor GTK reports at x 1920 with width 1920 and scale 2 comes out at x 3840
    // with width 3840.
    return app::MonitorInfo{area.x * scale, area.y * scale, area.width * scale, area.height * scale, scale};
  }

  bool shortcut_registered(std::string_view accelerator) const override {
    auto shortcut = parse_shortcut(accelerator);
    // The parsed grab text keys both the map and the keybinder grab, so an accelerator that fails
    // to parse counts as unregistered.
    return shortcut && impl_.shortcuts.contains(shortcut->grab_text);
  }
  std::expected<void, std::string> register_shortcut(std::string_view accelerator,
                                                     std::function<void(app::ShortcutState)> handler) override {
    auto shortcut = parse_shortcut(accelerator);
    if (!shortcut) return std::unexpected(shortcut.error());
    // The parse error comes first, so a malformed accelerator is reported as such even without
    // X11.
    if (!impl_.shortcuts_ready) return std::unexpected(std::string("global shortcuts need an X11 display"));
    // A second registration is refused rather than replacing the first handler.
    if (impl_.shortcuts.contains(shortcut->grab_text)) {
      return std::unexpected(std::string(accelerator) + " is already registered");
    }
    // The handler goes into the map before the grab, and the map key's own string is handed to
    // keybinder; when the grab fails the entry is erased again, so the map holds only grabbed
    // keys.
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
    // Releases the grab for that key text before the handler is erased, so no callback arrives for
    // a handler that is gone.
    keybinder_unbind_all(it->first.c_str());
    impl_.shortcuts.erase(it);
    return {};
  }

 private:
  // The one error text for any label that names no window.
  static std::expected<void, std::string> no_window(std::string_view label) {
    return std::unexpected("no window " + std::string(label));
  }
  Shell::Impl& impl_;
};

std::shared_ptr<app::AppHandle> make_shell_handle(Shell::Impl& impl) { return std::make_shared<ShellHandle>(impl); }

}  // namespace velmora::shell
