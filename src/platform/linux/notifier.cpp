// Desktop notifications through libnotify (the freedesktop Notifications
// service on the session bus).

#include <libnotify/notify.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "platform/seams.hpp"

namespace velmora::platform {
namespace {

/// Whether the server reads the body as markup. The title is plain text by
/// the protocol, so only the body ever needs escaping.
bool server_reads_body_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* cap = caps; cap != nullptr; cap = cap->next) {
    if (std::strcmp(static_cast<const char*>(cap->data), "body-markup") == 0) markup = true;
  }
  g_list_free_full(caps, g_free);
  return markup;
}

class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

  std::expected<void, std::string> notify(std::string_view title, std::string_view body) override {
    // libnotify keeps its initialisation and its bus proxy in unguarded
    // globals: one call at a time.
    std::lock_guard lock(mutex_);
    if (!notify_is_initted() && !notify_init(app_name_.c_str())) {
      return std::unexpected(std::string("cannot initialise libnotify"));
    }
    std::string summary(title);
    std::string text(body);
    if (server_reads_body_markup()) {
      gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
      text = escaped;
      g_free(escaped);
    }
    NotifyNotification* notification = notify_notification_new(summary.c_str(), text.c_str(), nullptr);
    GError* error = nullptr;
    gboolean shown = notify_notification_show(notification, &error);
    g_object_unref(notification);
    if (error != nullptr) {
      std::string message = error->message;
      g_error_free(error);
      return std::unexpected(std::move(message));
    }
    if (!shown) return std::unexpected(std::string("the notification server refused the notification"));
    return {};
  }

 private:
  std::string app_name_;
  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<Notifier> make_notifier(std::string app_name) {
  return std::make_shared<LibnotifyNotifier>(std::move(app_name));
}

}  // namespace velmora::platform
