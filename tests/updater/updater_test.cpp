// The updater's checks that come before any transfer, and the offers held for
// the console. Transfers are tested against a real HTTPS host on loopback
// (tests/integration/updater.test.mjs).

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "minisign_keys.hpp"
#include "updater/updater.hpp"

namespace velmora::updater {
namespace {

using testing::MinisignKeys;
using testing::TempDir;

// These settings pass every check in Updater::open, so each case below can break one field and get
// one known error.
UpdaterSettings settings_for(const MinisignKeys& keys, const std::filesystem::path& program) {
  return UpdaterSettings{
      .endpoint = "https://127.0.0.1:1/desktop/latest.json",
      .pubkey = keys.pubkey_text(),
      .running_version = "0.3.5",
      .program = program,
      .arguments = {program.string()},
  };
}

TEST(Updater, RefusesUnusableSettings) {
  MinisignKeys keys;
  TempDir dir;
  struct Case {
    const char* name;
    std::function<void(UpdaterSettings&)> change;
    std::string error;
  };
  // A 152-character all-A key fails as the wrong file shape, while a valid key file with one
  // character dropped fails the length check. A cleared program path reports the text held in
  // program_error, and 0.3 fails because it has no patch part.
  const Case cases[] = {
      {"a key that is not a key file", [](UpdaterSettings& s) { s.pubkey = std::string(152, 'A'); },
       "the update key is not a minisign public-key file (a comment line, then the key line)"},
      {"a short key", [](UpdaterSettings& s) { s.pubkey.pop_back(); },
       "the update key is not 152 characters of Base64 text"},
      {"an unknown program", [](UpdaterSettings& s) { s.program.clear(), s.program_error = "no /proc"; },
       "cannot tell where the program is installed: no /proc"},
      {"a plain-http endpoint", [](UpdaterSettings& s) { s.endpoint = "http://127.0.0.1:1/desktop/latest.json"; },
       "the update endpoint is not an https URL"},
      {"a running version that is not one", [](UpdaterSettings& s) { s.running_version = "0.3"; },
       "the running version is not a semantic version (major.minor.patch)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterSettings settings = settings_for(keys, dir.path() / "program");
    c.change(settings);
    auto updater = Updater::open(settings);
    ASSERT_FALSE(updater.has_value());
    EXPECT_EQ(updater.error(), c.error);
  }
}

// Every broken offer must be refused before the started callback fires and before any file appears
// in the program's folder.
TEST(Updater, RefusesAnOfferBeforeFetchingItWhenItCannotBeInstalled) {
  MinisignKeys keys, other;
  TempDir dir;
  auto updater = Updater::open(settings_for(keys, dir.path() / "program"));
  ASSERT_TRUE(updater) << updater.error();
  // The good offer is newer than 0.3.5 and is signed by the trusted key, so the one change in each
  // case is what causes the refusal.
  const UpdateManifest good{.version = "0.3.6",
                            .url = "https://127.0.0.1:1/velmora-desktop",
                            .signature = keys.sign("package", "0.3.6")};
  struct Case {
    const char* name;
    std::function<void(UpdateManifest&)> change;
    std::string error;
  };
  // 0.3.5-rc.1 is a pre-release of the running version and so ranks below it. The signature case
  // writes both key ids as 16 upper-case hex digits.
  const Case cases[] = {
      {"the running version", [](UpdateManifest& m) { m.version = "0.3.5"; },
       "the offered version is not newer than the running one"},
      {"an older version", [](UpdateManifest& m) { m.version = "0.3.5-rc.1"; },
       "the offered version is not newer than the running one"},
      {"not a version", [](UpdateManifest& m) { m.version = "latest"; },
       "the update manifest's `version` is not a semantic version (major.minor.patch)"},
      {"a plain-http package", [](UpdateManifest& m) { m.url = "http://127.0.0.1:1/velmora-desktop"; },
       "the update manifest's `url` is not an https URL"},
      {"another key's signature", [&](UpdateManifest& m) { m.signature = other.sign("package", "0.3.6"); },
       fmt::format("the package was signed with another key (key id {:016X}, the program trusts {:016X})",
                   other.key().key_id, keys.key().key_id)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateManifest offer = good;
    c.change(offer);
    bool started = false;
    auto package = updater->download(offer, {.started = [&](auto) { started = true; }});
    ASSERT_FALSE(package.has_value());
    EXPECT_EQ(package.error(), c.error);
    EXPECT_FALSE(started);
    // An empty folder shows that no staged file was created beside the program.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

// Only the exact bytes of the name, one space and the full version are accepted, with no trimming,
// no case folding and no loose match on build metadata.
TEST(Updater, TakesOnlyATrustedCommentThatNamesTheOfferedVersionExactly) {
  struct Case {
    const char* name;
    std::string comment;
    std::string version;
    bool names_it;
  };
  // The NUL case gives an explicit length, so the string keeps the trailing zero byte instead of
  // ending before it.
  const Case cases[] = {
      {"the release's comment", "velmora-desktop 0.3.6", "0.3.6", true},
      {"a pre-release with build metadata", "velmora-desktop 1.0.0-rc.1+b7", "1.0.0-rc.1+b7", true},
      {"the generic comment of old releases", "velmora release", "0.3.6", false},
      {"minisign's own default", "timestamp:1767607200\tfile:velmora-desktop\thashed", "0.3.6", false},
      {"an older version", "velmora-desktop 0.3.5", "0.3.6", false},
      {"a newer version", "velmora-desktop 0.3.7", "0.3.6", false},
      {"the version as a prefix", "velmora-desktop 0.3.60", "0.3.6", false},
      {"the version without its build metadata", "velmora-desktop 1.0.0", "1.0.0+b7", false},
      {"the version with build metadata", "velmora-desktop 1.0.0+b7", "1.0.0", false},
      {"a trailing space", "velmora-desktop 0.3.6 ", "0.3.6", false},
      {"a trailing line feed", "velmora-desktop 0.3.6\n", "0.3.6", false},
      {"a trailing carriage return", "velmora-desktop 0.3.6\r", "0.3.6", false},
      {"a leading space", " velmora-desktop 0.3.6", "0.3.6", false},
      {"two spaces", "velmora-desktop  0.3.6", "0.3.6", false},
      {"a v before the version", "velmora-desktop v0.3.6", "0.3.6", false},
      {"the prefix only", "velmora-desktop ", "0.3.6", false},
      {"the name only", "velmora-desktop", "0.3.6", false},
      {"the version only", "0.3.6", "0.3.6", false},
      {"an empty comment", "", "0.3.6", false},
      {"the name capitalised", "Velmora-Desktop 0.3.6", "0.3.6", false},
      {"the name in capitals", "VELMORA-DESKTOP 0.3.6", "0.3.6", false},
      {"the pre-release in other case", "velmora-desktop 1.0.0-RC.1", "1.0.0-rc.1", false},
      {"another program's name", "velmora-node 0.3.6", "0.3.6", false},
      {"a NUL after the version", std::string("velmora-desktop 0.3.6\0", 22), "0.3.6", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto named = check_release_comment(c.comment, c.version);
    EXPECT_EQ(named.has_value(), c.names_it);
    // The message is checked only for comments that should be refused. A wrongly refused comment
    // already fails the has_value check above.
    if (!c.names_it && !named) {
      EXPECT_EQ(named.error(), "the package signature's trusted comment does not name version " + c.version);
    }
  }
}

// hold keeps a single offer and returns a new id each time. A second hold replaces the first
// offer, so the first id finds nothing.
TEST(UpdaterState, HoldsTheLatestOfferUntilItIsReleased) {
  UpdaterState state(UpdaterSettings{});
  std::uint32_t first = state.hold(UpdateManifest{.version = "0.3.6"});
  ASSERT_TRUE(state.held(first));
  EXPECT_EQ(state.held(first)->version, "0.3.6");
  EXPECT_EQ(state.held(first)->version, "0.3.6");  // reading does not use it up

  std::uint32_t second = state.hold(UpdateManifest{.version = "0.3.7"});
  EXPECT_NE(first, second);
  EXPECT_FALSE(state.held(first));
  state.release(first);  // a stale id releases nothing
  ASSERT_TRUE(state.held(second));
  EXPECT_EQ(state.held(second)->version, "0.3.7");
  // Releasing the current id empties the slot.
  state.release(second);
  EXPECT_FALSE(state.held(second));
}

}  // namespace
}  // namespace velmora::updater
