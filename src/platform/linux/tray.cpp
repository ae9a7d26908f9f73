// The tray icon as a StatusNotifierItem (libayatana-appindicator) with a GTK
// menu, which the library exports to the tray host over D-Bus.

#include "platform/tray.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace velmora::platform {
namespace {

class GtkTrayItem final : public TrayMenuItem {
 public:
  explicit GtkTrayItem(GtkWidget* widget) : widget_(GTK_WIDGET(g_object_ref(widget))) {}
  ~GtkTrayItem() override { g_object_unref(widget_); }
  GtkTrayItem(const GtkTrayItem&) = delete;
  GtkTrayItem& operator=(const GtkTrayItem&) = delete;

  std::expected<void, std::string> set_text(std::string_view text) override {
    gtk_menu_item_set_label(GTK_MENU_ITEM(widget_), std::string(text).c_str());
    return {};
  }
  std::expected<void, std::string> set_enabled(bool enabled) override {
    gtk_widget_set_sensitive(widget_, enabled ? TRUE : FALSE);
    return {};
  }

 private:
  GtkWidget* widget_;
};

/// What a menu entry's click handler needs; lives as long as the entry.
struct Click {
  std::string id;
  std::shared_ptr<std::function<void(std::string_view)>> handler;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* click = static_cast<Click*>(data);
  if (*click->handler) (*click->handler)(click->id);
}

void free_click(gpointer data, GClosure*) { delete static_cast<Click*>(data); }

/// An image file an icon was given, with its bytes, so that it can be
/// written again.
struct ImageFile {
  std::string path;
  std::string png;
};

/// The image files the icons were given and their folders, removed when the
/// process ends and written again should it run on after all.
std::mutex image_mutex;
std::vector<ImageFile> image_files;
std::vector<std::string> image_dirs;

std::expected<void, std::string> write_image_file(const ImageFile& image) {
  GError* error = nullptr;
  if (g_file_set_contents(image.path.c_str(), image.png.data(), static_cast<gssize>(image.png.size()), &error)) {
    return {};
  }
  std::string text = error != nullptr ? error->message : "the image could not be written";
  g_clear_error(&error);
  return std::unexpected(text);
}

/// Writes the image as `<name>.png` into a new folder only this user can
/// read, inside the user's runtime folder; that folder becomes the icon's
/// theme path. The folder, or the error text.
std::expected<std::string, std::string> write_icon_image(const std::string& name, std::span<const std::uint8_t> rgba,
                                                         int size) {
  std::string pattern = std::string(g_get_user_runtime_dir()) + "/velmora-tray-XXXXXX";
  if (g_mkdtemp_full(pattern.data(), 0700) == nullptr) return std::unexpected(std::string(g_strerror(errno)));
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4,
                                               nullptr, nullptr);
  ImageFile image{pattern + "/" + name + ".png", {}};
  gchar* png = nullptr;
  gsize png_size = 0;
  GError* error = nullptr;
  gboolean encoded = gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", &error, nullptr);
  g_object_unref(pixbuf);
  std::expected<void, std::string> written;
  if (encoded) {
    image.png.assign(png, png_size);
    written = write_image_file(image);
  } else {
    written = std::unexpected(error != nullptr ? std::string(error->message) : "the image could not be encoded");
    g_clear_error(&error);
  }
  g_free(png);
  std::lock_guard lock(image_mutex);
  static const bool registered = [] { return std::at_quick_exit(remove_tray_images) == 0 && std::atexit(remove_tray_images) == 0; }();
  (void)registered;
  image_dirs.push_back(pattern);
  if (!written) return std::unexpected(written.error());
  image_files.push_back(std::move(image));
  return pattern;
}

class IndicatorTray final : public TrayFacility {
 public:
  std::expected<std::vector<std::shared_ptr<TrayMenuItem>>, std::string> create(TrayIconSpec spec) override {
    auto handler = std::make_shared<std::function<void(std::string_view)>>(std::move(spec.on_menu_event));
    std::vector<std::shared_ptr<TrayMenuItem>> items;
    std::vector<GtkWidget*> widgets;
    for (const TrayMenuEntry& entry : spec.entries) {
      // Plain labels: no mnemonic, no accelerator.
      GtkWidget* widget =
          entry.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(entry.text.c_str());
      if (widget == nullptr) {
        for (GtkWidget* made : widgets) g_object_unref(made);
        return std::unexpected("failed to create the tray menu entry " + entry.id);
      }
      g_object_ref_sink(widget);
      widgets.push_back(widget);
      if (entry.separator) {
        items.push_back(nullptr);
        continue;
      }
      gtk_widget_set_sensitive(widget, entry.enabled ? TRUE : FALSE);
      g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), new Click{entry.id, handler}, free_click,
                            GConnectFlags(0));
      items.push_back(std::make_shared<GtkTrayItem>(widget));
    }
    GtkWidget* menu = gtk_menu_new();
    if (menu == nullptr) {
      for (GtkWidget* made : widgets) g_object_unref(made);
      return std::unexpected(std::string("failed to create the tray menu"));
    }
    for (GtkWidget* widget : widgets) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
      gtk_widget_show(widget);
      g_object_unref(widget);
    }

    std::string icon_name;
    std::string theme_path;
    if (!spec.image_rgba.empty() && spec.image_size > 0 &&
        spec.image_rgba.size() == static_cast<std::size_t>(spec.image_size) * spec.image_size * 4) {
      auto folder = write_icon_image(spec.id, spec.image_rgba, spec.image_size);
      if (folder) {
        icon_name = spec.id;
        theme_path = *folder;
        // The library looks the theme path up in the default icon theme's
        // search path (when it falls back to a status icon, with no tray host,
        // and whenever the theme changes), and while the folder is not listed
        // that search runs past the end of the list. Listed beforehand, it is
        // found there.
        gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), theme_path.c_str());
      } else {
        // The icon still carries the menu; the host draws its own placeholder.
        std::fprintf(stderr, "tray: cannot write the tray icon image: %s\n", folder.error().c_str());
      }
    }
    AppIndicator* indicator = app_indicator_new_with_path(spec.id.c_str(), icon_name.c_str(),
                                                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                          theme_path.empty() ? nullptr : theme_path.c_str());
    if (indicator == nullptr) {
      g_object_ref_sink(menu);
      g_object_unref(menu);
      return std::unexpected(std::string("failed to create the tray icon"));
    }
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    // The icon lives for the rest of the run: its reference is never dropped.
    return items;
  }
};

}  // namespace

std::shared_ptr<TrayFacility> system_tray() { return std::make_shared<IndicatorTray>(); }

void remove_tray_images() {
  // The lists stay: a process that runs on after all writes the files again.
  std::lock_guard lock(image_mutex);
  for (const ImageFile& image : image_files) g_remove(image.path.c_str());
  for (const std::string& dir : image_dirs) g_rmdir(dir.c_str());
}

void restore_tray_images() {
  std::lock_guard lock(image_mutex);
  // The same folders and names: the icons' theme paths point there.
  for (const std::string& dir : image_dirs) {
    if (g_mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "tray: cannot make the tray icon's folder again: %s\n", g_strerror(errno));
    }
  }
  for (const ImageFile& image : image_files) {
    if (auto written = write_image_file(image); !written) {
      std::fprintf(stderr, "tray: cannot write the tray icon image again: %s\n", written.error().c_str());
    }
  }
}

}  // namespace velmora::platform
