#pragma once
// Hands an address to the desktop's default handler (browser, mail program).

#include <expected>
#include <string>
#include <string_view>

namespace velmora::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  /// Callers check the scheme first; the error is the desktop's text.
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
};

}  // namespace velmora::platform
