#pragma once
// The real bodies of the platform seams; tests pass doubles instead
// (tests/support/doubles.hpp).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "platform/notifier.hpp"
#include "platform/opener.hpp"
#include "platform/process.hpp"

namespace velmora::platform {

/// The Secret Service, entries addressed by the attributes `service` and
/// `username` (the entry name).
std::shared_ptr<CredentialStore> make_credential_store(std::string service);
/// Child processes over posix_spawn. A child's environment entries are wiped
/// once it has started (or failed to); `after_spawn_for_test`, when given, then
/// sees them, as a test seam.
std::shared_ptr<Processes> make_processes(
    std::function<void(const std::vector<std::string>& environment)> after_spawn_for_test = {});
std::shared_ptr<Opener> make_opener();
std::shared_ptr<Clock> make_system_clock();
/// Notifications through the desktop's notification server, sent as `app_name`.
std::shared_ptr<Notifier> make_notifier(std::string app_name);

}  // namespace velmora::platform
