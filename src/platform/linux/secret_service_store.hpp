#pragma once
// The Secret Service credential store with a chosen time limit per call, for
// tests that make a store hang; the program uses make_credential_store.

#include <chrono>
#include <memory>
#include <string>

#include "platform/credential_store.hpp"

namespace velmora::platform {

/// Every call gives up after `time_limit` and reports the store unavailable.
std::shared_ptr<CredentialStore> make_secret_service_store(std::string service, std::chrono::milliseconds time_limit);

}  // namespace velmora::platform
