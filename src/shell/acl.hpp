#pragma once
// Who may invoke what: program commands from any of our own pages, facility
// commands (`plugin:<facility>|<command>`) only from the window `main` and only
// when granted.

#include <span>
#include <string>
#include <string_view>

namespace velmora::shell {

inline constexpr std::string_view kAppOrigin = "app://localhost";

enum class Verdict { ProgramCommand, Allowed, Refused };

Verdict check_invocation(std::string_view command, std::string_view window_label,
                         std::span<const std::string_view> sorted_grants);

/// "Command <name> not allowed by ACL".
std::string acl_refusal_text(std::string_view command);

/// Whether a page address is one of our own top-level pages.
bool is_app_page(std::string_view uri);

/// The opener's scope: mailto:*, tel:*, http://*, https://*.
bool opener_url_allowed(std::string_view url);

}  // namespace velmora::shell
