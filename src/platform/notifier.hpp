#pragma once
// Desktop notifications: a title and a body shown by the desktop's
// notification server. Callers hand plain text; the body is adapted to what
// the server reads (markup or not) here, so a '<' or '&' in it shows as written.

#include <expected>
#include <string>
#include <string_view>

namespace velmora::platform {

class Notifier {
 public:
  virtual ~Notifier() = default;
  /// Shows one notification; any thread. The error is the desktop's text.
  virtual std::expected<void, std::string> notify(std::string_view title, std::string_view body) = 0;
};

}  // namespace velmora::platform
