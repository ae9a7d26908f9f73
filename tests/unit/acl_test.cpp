/*
 * Tests the shell's access checks. check_invocation sorts each command from a window into Allowed,
 * Refused or ProgramCommand against the grant list that the app config supplies. is_app_page and
 * opener_url_allowed accept or reject URIs. Each case streams its input into the failure message,
 * so a failed row names itself.
 */
#include <gtest/gtest.h>

#include "app/config.hpp"
#include "shell/acl.hpp"

namespace velmora::shell {
namespace {

TEST(Acl, FacilityCommandsOnlyFromMainAndOnlyWhenGranted) {
  // The grants come from app config rather than a local list, so these verdicts follow whatever
  // that list holds.
  auto grants = app::granted_commands();
  struct Case {
    const char* command;
    const char* window;
    Verdict verdict;
  };
  // Only "plugin:" names are checked against the grants, and only from the window labelled exactly
  // "main". Case matters in both the command and the label. Names without that prefix pass through
  // as ProgramCommand from any window, even from an unknown one.
  const Case cases[] = {
      {"plugin:app|version", "main", Verdict::Allowed},
      {"plugin:sql|select", "main", Verdict::Allowed},
      {"plugin:updater|check", "main", Verdict::Allowed},
      {"plugin:opener|open_url", "main", Verdict::Allowed},
      {"plugin:process|exit", "main", Verdict::Refused},
      {"plugin:sql|close", "main", Verdict::Refused},
      {"plugin:global-shortcut|register", "main", Verdict::Refused},
      {"plugin:opener|open_path", "main", Verdict::Refused},
      {"plugin:app|Version", "main", Verdict::Refused},
      {"plugin:app|version", "quickcapture", Verdict::Refused},
      {"plugin:app|version", "Main", Verdict::Refused},
      {"smoke_ready", "quickcapture", Verdict::ProgramCommand},
      {"anything_else", "other", Verdict::ProgramCommand},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_invocation(c.command, c.window, grants), c.verdict) << c.command << " from " << c.window;
  }
  // A refusal message embeds the full command name as it was invoked.
  EXPECT_EQ(acl_refusal_text("plugin:process|exit"), "Command plugin:process|exit not allowed by ACL");
}

TEST(Acl, OwnPagesAndOpenerScope) {
  EXPECT_TRUE(is_app_page("app://localhost/index.html"));
  EXPECT_TRUE(is_app_page("app://localhost/index.html?window=capture"));
  // These are rejected: the bare origin with no path, a host that merely starts with "localhost",
  // other schemes, another app host, and the empty string.
  for (const char* uri : {"app://localhost", "app://localhost.evil.example/", "http://127.0.0.1/", "about:blank",
                          "data:text/html,hi", "app://other/index.html", ""}) {
    EXPECT_FALSE(is_app_page(uri)) << uri;
  }
  for (const char* url : {"https://example.com/x", "http://a", "mailto:a@b.c", "tel:+1"}) {
    EXPECT_TRUE(opener_url_allowed(url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "HTTPS//x", "app://localhost/"}) {
    EXPECT_FALSE(opener_url_allowed(url)) << url;
  }
}

}  // namespace
}  // namespace velmora::shell
