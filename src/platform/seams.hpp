#pragma once
// The real bodies of the platform seams; tests pass doubles instead
// (tests/support/doubles.hpp).

#include <memory>
#include <string>

#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "platform/notifier.hpp"
#include "platform/opener.hpp"
#include "platform/process.hpp"

namespace velmora::platform {

/// The Secret Service, entries addressed by the attributes `service` and
/// `username` (the entry name).
std::shared_ptr<CredentialStore> make_credential_store(std::string service);
std::shared_ptr<Processes> make_processes();
std::shared_ptr<Opener> make_opener();
std::shared_ptr<Clock> make_system_clock();
/// Notifications through the desktop's notification server, sent as `app_name`.
std::shared_ptr<Notifier> make_notifier(std::string app_name);

}  // namespace velmora::platform
