/*
 * Decides what a page may invoke and which addresses count as ours or may be opened. A command
 * without the "plugin:" prefix goes back as a program command. A facility command is refused
 * outside the window "main", and otherwise allowed only when it appears in the grants, which must
 * be sorted for the binary search.
 */
#include "shell/acl.hpp"

#include <algorithm>
#include <array>

namespace velmora::shell {

Verdict check_invocation(std::string_view command, std::string_view window_label,
                         std::span<const std::string_view> sorted_grants) {
  if (!command.starts_with("plugin:")) return Verdict::ProgramCommand;
  if (window_label != "main") return Verdict::Refused;
  return std::binary_search(sorted_grants.begin(), sorted_grants.end(), command) ? Verdict::Allowed
                                                                                  : Verdict::Refused;
}

std::string acl_refusal_text(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " not allowed by ACL";
  return text;
}

bool is_app_page(std::string_view uri) {
  return uri.starts_with(kAppOrigin) && uri.size() > kAppOrigin.size() && uri[kAppOrigin.size()] == '/';
}

bool opener_url_allowed(std::string_view url) {
  constexpr std::array<std::string_view, 4> kScope{"mailto:", "tel:", "http://", "https://"};
  return std::any_of(kScope.begin(), kScope.end(), [&](std::string_view p) { return url.starts_with(p); });
}

}  // namespace velmora::shell
