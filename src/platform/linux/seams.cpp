// The desktop opener and the system clock.

#include <gio/gio.h>

#include "platform/seams.hpp"

namespace velmora::platform {
namespace {

class DesktopOpener final : public Opener {
 public:
  std::expected<void, std::string> open_url(std::string_view url) override {
    // The GIO call needs a NUL-terminated string, which a string_view does not promise, hence the
    // copy.
    std::string text(url);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
      // The message is copied before g_clear_error frees the GError; a failure that left no error
      // reports "no handler".
      std::string message = error != nullptr ? error->message : "no handler";
      g_clear_error(&error);
      return std::unexpected("cannot open url: " + message);
    }
    return {};
  }
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

// Each call makes a new instance behind its own shared pointer.
std::shared_ptr<Opener> make_opener() { return std::make_shared<DesktopOpener>(); }
std::shared_ptr<Clock> make_system_clock() { return std::make_shared<SystemClock>(); }

}  // namespace velmora::platform
