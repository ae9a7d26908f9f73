// The real seams, in a file of their own so that tests built over doubles
// never link the operating system's bodies.

#include "app/services.hpp"
#include "platform/seams.hpp"

namespace velmora::app {

PlatformSeams system_seams() {
  return PlatformSeams{
      .credentials = platform::make_credential_store(std::string(kPackageName)),
      .processes = platform::make_processes(),
      .opener = platform::make_opener(),
      .clock = platform::make_system_clock(),
      .notifier = platform::make_notifier(std::string(kProductName)),
  };
}

}  // namespace velmora::app
