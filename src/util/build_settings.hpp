#pragma once
// The build-time settings in which the program's configurations differ (the
// release build and the end-to-end tests' build). They are defined in one
// generated unit per configuration (build_settings.cpp.in), so that a second
// configuration compiles that unit and its console bundle and links every
// other object file of the first.

#include <chrono>
#include <string_view>

namespace velmora::build_settings {

/// The network's gateway, compiled in (https, no trailing slash, as released).
std::string_view default_gateway_url() noexcept;

/// The tray's gateway poller's pause between cycles (60 s as released; test
/// configurations shorten it).
std::chrono::milliseconds tray_poll_pause() noexcept;

}  // namespace velmora::build_settings
