// Finding the daemon bundle and the Node.js runtime on real folders, with
// small scripts named `node` that print chosen versions (and note that they
// ran), and a real Node.js 22 from the tests' npm packages.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "files.hpp"
#include "node_sidecar/resolve.hpp"
#include "platform/seams.hpp"

namespace velmora::node_sidecar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// Held as a std::string so it can be joined with + to other strings.
const std::string kHint(kBundleHint);

void touch(const fs::path& file) {
  // Creates the parent folders, then writes a minimal ES module.
  fs::create_directories(file.parent_path());
  testing::write_file(file, "export {};\n");
}

/// A folder of runtimes: each `add` makes `<root>/<name>/node`, a script that
/// appends its folder's name to `ran` and then does what it is told.
class Runtimes {
 public:
  /// A script printing `version` and ending with `exit_code`.
  fs::path add(const std::string& name, const std::string& version, int exit_code = 0) {
    // printf '%s\n' prints the version exactly as given, with its blanks, and the single quotes
    // keep the shell from expanding it.
    return add_script(name, "printf '%s\\n' '" + version + "'\nexit " + std::to_string(exit_code));
  }
  fs::path add_script(const std::string& name, const std::string& body) {
    fs::path folder = dir_.path() / name;
    fs::create_directories(folder);
    // The name is logged first, so a runtime that runs at all is recorded even if its body then
    // fails.
    testing::write_file(folder / "node", "#!/bin/sh\necho " + name + " >> '" + ran_file().string() + "'\n" + body + "\n");
    ::chmod((folder / "node").c_str(), 0755);
    return folder;
  }
  fs::path folder(const std::string& name) const { return dir_.path() / name; }
  /// The folders' names, in the order their runtimes ran.
  std::vector<std::string> ran() const {
    std::vector<std::string> names;
    // One line per start, so repeats show as repeats.
    std::istringstream lines(testing::read_file(ran_file()));
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    return names;
  }
  /// A PATH value of these folders (absolute paths, whether they exist or not).
  std::string path(std::initializer_list<std::string> names) const {
    // Joins the folders with ':' as PATH does.
    std::string out;
    for (const auto& name : names) {
      if (!out.empty()) out += ':';
      out += folder(name).string();
    }
    return out;
  }

 private:
  fs::path ran_file() const { return dir_.path() / "ran"; }
  TempDir dir_;
};

std::string too_old(std::string_view found) {
  return "Velmora needs Node.js >= 22.13 (found " + std::string(found) + ") - update from https://nodejs.org/en/download";
}
const std::string kNoneFound =
    "Velmora needs Node.js >= 22.13 - no Node.js was found on PATH; install it from https://nodejs.org/en/download and "
    "re-run";

class RuntimeSearch : public ::testing::Test {
 protected:
  std::expected<fs::path, std::string> search(const std::string& path_variable,
                                              std::optional<std::string> node_path = std::nullopt,
                                              std::optional<fs::path> resources = std::nullopt,
                                              std::chrono::milliseconds limit = kVersionProbeLimit) {
    // The argument order is configured path, program folder, PATH value, processes and limit.
    return resolve_node_runtime(node_path, resources, path_variable, *processes_, limit);
  }
  Runtimes runtimes_;
  // Real processes, so the scripts really run and write to the ran file.
  std::shared_ptr<platform::Processes> processes_ = platform::make_processes();
};

// --- The bundle ---------------------------------------------------------------

TEST(BundleSearch, AConfiguredFileIsTakenWhateverItsName) {
  TempDir dir;
  touch(dir.path() / "dist" / "entry.js");
  // Blanks around the configured path are trimmed, and any file name is accepted.
  auto bundle = resolve_daemon_bundle("  " + (dir.path() / "dist" / "entry.js").string() + "\t", std::nullopt);
  ASSERT_TRUE(bundle) << bundle.error();
  EXPECT_EQ(*bundle, dir.path() / "dist" / "entry.js");
}

TEST(BundleSearch, AConfiguredFolderIsSearchedForBundleDaemonFirstThenDaemon) {
  TempDir dir;
  fs::path release = dir.path() / "velmora-node-0.3.0";
  touch(release / "daemon.mjs");
  // With only daemon.mjs present, that file is taken.
  auto bundle = resolve_daemon_bundle(release.string(), std::nullopt);
  ASSERT_TRUE(bundle) << bundle.error();
  EXPECT_EQ(*bundle, release / "daemon.mjs");

  touch(release / "bundle" / "daemon.mjs");
  // Once bundle/daemon.mjs exists, it is preferred over daemon.mjs.
  bundle = resolve_daemon_bundle(release.string(), std::nullopt);
  ASSERT_TRUE(bundle) << bundle.error();
  EXPECT_EQ(*bundle, release / "bundle" / "daemon.mjs");
}

TEST(BundleSearch, AConfiguredPathThatHoldsNoBundleListsWhatWasProbed) {
  TempDir dir;
  fs::path empty = dir.path() / "empty";
  fs::create_directories(empty / "bundle");  // a folder without daemon.mjs in it
  fs::path missing = dir.path() / "missing";
  // The shipped bundle is not a fallback for a configured path.
  touch(dir.path() / "resources/daemon/bundle/daemon.mjs");

  // An existing folder lists three probes: the path itself, then bundle/daemon.mjs, then
  // daemon.mjs.
  auto bundle = resolve_daemon_bundle(empty.string(), dir.path());
  ASSERT_FALSE(bundle);
  EXPECT_EQ(bundle.error(), "daemon bundle not found - probed: " + empty.string() + ", " + empty.string() +
                                "/bundle/daemon.mjs, " + empty.string() +
                                "/daemon.mjs - check the configured daemon bundle path" + kHint);
  // A missing path lists only itself.
  bundle = resolve_daemon_bundle(missing.string(), dir.path());
  ASSERT_FALSE(bundle);
  EXPECT_EQ(bundle.error(),
            "daemon bundle not found - probed: " + missing.string() + " - check the configured daemon bundle path" + kHint);
}

TEST(BundleSearch, UnsetOrBlankMeansTheShippedBundleUnderTheProgramsFolder) {
  TempDir dir;
  const std::string none =
      "no Velmora node daemon bundle found - place daemon.mjs inside resources/daemon/bundle/ - the bundle/ and "
      "sibling deployments/ directories must stay together (deployments resolves relative to the bundle file)" +
      kHint;
  for (std::optional<std::string> configured : {std::optional<std::string>{}, std::optional<std::string>{"   "},
                                                std::optional<std::string>{""}}) {
    SCOPED_TRACE(configured.value_or("unset"));
    // With no program folder, or one without the shipped file, both give the same message.
    EXPECT_EQ(resolve_daemon_bundle(configured, std::nullopt).error(), none);
    EXPECT_EQ(resolve_daemon_bundle(configured, dir.path()).error(), none);
  }
  touch(dir.path() / "resources/daemon/bundle/daemon.mjs");
  // Blank and unset both fall back to resources/daemon/bundle/daemon.mjs under the program folder.
  EXPECT_EQ(resolve_daemon_bundle("   ", dir.path()), dir.path() / "resources/daemon/bundle/daemon.mjs");
  EXPECT_EQ(resolve_daemon_bundle(std::nullopt, dir.path()), dir.path() / "resources/daemon/bundle/daemon.mjs");
}

TEST(BundleSearch, TheMissingPackageFileWarningLooksTwoFoldersAboveTheBundle) {
  TempDir dir;
  fs::path bundle = dir.path() / "resources/daemon/bundle/daemon.mjs";
  touch(bundle);
  std::vector<std::string> lines;
  auto collect = [&](const std::string& line) { lines.push_back(line); };

  // The warning names resources/daemon/package.json, two folders above the bundle file.
  warn_missing_package_json(bundle, collect);
  EXPECT_EQ(lines, std::vector<std::string>{
                       "warning: no package.json found at " + (dir.path() / "resources/daemon/package.json").string() +
                       " - daemon bundles newer than v0.2.9 load it from disk at boot and exit with MODULE_NOT_FOUND "
                       "without it; pre-v0.2.9 bundles ignore it"});

  testing::write_file(dir.path() / "resources/daemon/package.json", "{}");
  lines.clear();
  warn_missing_package_json(bundle, collect);
  // Once the file exists, nothing is reported.
  EXPECT_TRUE(lines.empty());
  // Paths without a folder two levels up.
  EXPECT_EQ(missing_package_json_warning("/daemon.mjs"), std::nullopt);
  EXPECT_EQ(missing_package_json_warning("daemon.mjs"), std::nullopt);
}

// --- The runtime --------------------------------------------------------------

TEST_F(RuntimeSearch, AConfiguredRuntimeIsUsedAsItIsOrTheSearchFails) {
  runtimes_.add("old", "v18.19.0");
  runtimes_.add("new", "v22.13.0");
  fs::path configured = runtimes_.folder("old") / "node";
  // The configured runtime is trimmed and returned even though it is v18, because a configured
  // path gets no version check.
  EXPECT_EQ(search(runtimes_.path({"new"}), " " + configured.string() + " "), configured);

  fs::path missing = runtimes_.folder("old") / "nodejs";
  auto runtime = search(runtimes_.path({"new"}), missing.string());
  ASSERT_FALSE(runtime);
  // A configured path that does not exist fails at once, with no fallback to PATH.
  EXPECT_EQ(runtime.error(), "Node.js not found at '" + missing.string() + "' - check the configured node path");
  EXPECT_TRUE(runtimes_.ran().empty());  // neither version checked nor PATH searched
}

TEST_F(RuntimeSearch, TheShippedRuntimeComesBeforePathWithoutAVersionCheck) {
  TempDir program;
  fs::path shipped = program.path() / "resources/node/node";
  runtimes_.add("new", "v22.13.0");
  // A blank configured path is ignored. Without a shipped runtime, PATH is searched.
  EXPECT_EQ(search(runtimes_.path({"new"}), "  ", program.path()), runtimes_.folder("new") / "node");
  fs::create_directories(shipped.parent_path());
  fs::copy_file(runtimes_.add("old", "v18.0.0") / "node", shipped);
  // The shipped copy prints v18 yet is taken. The ran file holds only "new", from the first
  // search, so the shipped runtime was never started.
  EXPECT_EQ(search(runtimes_.path({"new"}), std::nullopt, program.path()), shipped);
  EXPECT_EQ(runtimes_.ran(), std::vector<std::string>{"new"});
}

TEST_F(RuntimeSearch, OnlyOldRuntimesOnPathNameTheNewestOfThem) {
  runtimes_.add("a", "v18.19.0");
  runtimes_.add("b", "v20.11.1");
  runtimes_.add("c", "v20.9.0");
  // All three are probed in order, as the ran file shows.
  auto runtime = search(runtimes_.path({"a", "b", "c"}));
  ASSERT_FALSE(runtime);
  // v20.11.1 is quoted over v20.9.0, so versions compare as numbers: as text, "9" would sort after
  // "1".
  EXPECT_EQ(runtime.error(), too_old("v20.11.1"));
  EXPECT_EQ(runtimes_.ran(), (std::vector<std::string>{"a", "b", "c"}));

  runtimes_.add("d", "v22.13.0");
  EXPECT_EQ(search(runtimes_.path({"a", "b", "c", "d"})), runtimes_.folder("d") / "node");
}

TEST_F(RuntimeSearch, TheFirstRecentEnoughRuntimeEndsTheSearch) {
  runtimes_.add("old", "v20.11.1");
  runtimes_.add("new", "v24.1.0");
  runtimes_.add("newer", "v25.0.0");
  // The search stops at the first version of at least 22.13, so "newer" never ran.
  EXPECT_EQ(search(runtimes_.path({"old", "new", "newer"})), runtimes_.folder("new") / "node");
  EXPECT_EQ(runtimes_.ran(), (std::vector<std::string>{"old", "new"}));  // the later one never started
}

TEST_F(RuntimeSearch, WhatARuntimePrintsDecides) {
  struct Row {
    const char* printed;
    bool accepted;
    const char* found;  // for a refused one: what the message quotes, or nullptr for "none found"
  };
  // A leading "v" is optional, and "V" and surrounding blanks are accepted. A suffix after three
  // parts still counts as the base version, so v22.13.0-rc.1 is accepted. A version with two
  // parts, or text like "version 24", counts as no runtime at all.
  const Row rows[] = {
      {"v22.13.0", true, nullptr},       {"22.13.5", true, nullptr},         {"v23.0.0", true, nullptr},
      {"v22.13.0-rc.1", true, nullptr},  {"  V22.13.0  ", true, nullptr},    {"v22.12.9", false, "v22.12.9"},
      {"  v20.11.1  ", false, "v20.11.1"}, {"22.13", false, nullptr},       {"version 24", false, nullptr},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.printed);
    // A folder per row, so each search sees only its own runtime.
    std::string name = "r" + std::to_string(n++);
    runtimes_.add(name, row.printed);
    auto runtime = search(runtimes_.path({name}));
    if (row.accepted) {
      EXPECT_EQ(runtime, runtimes_.folder(name) / "node");
    } else {
      ASSERT_FALSE(runtime);
      EXPECT_EQ(runtime.error(), row.found ? too_old(row.found) : kNoneFound);
    }
  }
}

TEST_F(RuntimeSearch, OfEqualVersionsTheOneFoundFirstIsQuoted) {
  runtimes_.add("plain", "20.1.0");
  runtimes_.add("prefixed", "v20.1.0");
  // Of equal versions the first found is quoted, as it printed itself, without the "v".
  EXPECT_EQ(search(runtimes_.path({"plain", "prefixed"})).error(), too_old("20.1.0"));
}

TEST_F(RuntimeSearch, CandidatesThatCannotTellTheirVersionArePassedOver) {
  // Runs and prints v24, but exit code 3 rejects it.
  runtimes_.add("failing", "v24.0.0", 3);
  runtimes_.add("unstartable", "v24.0.0");
  ::chmod((runtimes_.folder("unstartable") / "node").c_str(), 0644);
  // A folder named node and a folder that does not exist are both skipped without a run.
  fs::create_directories(runtimes_.folder("folder") / "node");
  runtimes_.add("old", "v20.0.0");
  auto runtime = search(runtimes_.path({"failing", "unstartable", "folder", "missing", "old"}));
  ASSERT_FALSE(runtime);
  EXPECT_EQ(runtime.error(), too_old("v20.0.0"));
  EXPECT_EQ(runtimes_.ran(), (std::vector<std::string>{"failing", "old"}));
}

TEST_F(RuntimeSearch, OnlyStandardOutputCountsHoweverMuchGoesToStandardError) {
  // More than a pipe holds: a probe that did not read standard error would
  // leave this runtime blocked until the limit ended it.
  runtimes_.add_script("noisy", "head -c 300000 /dev/zero | tr '\\0' x >&2\nprintf 'v20.5.0\\n'");
  runtimes_.add("old", "v20.0.0");
  // Only "v20.5.0" from standard output is read as the version, however much went to standard
  // error.
  EXPECT_EQ(search(runtimes_.path({"noisy", "old"})).error(), too_old("v20.5.0"));
}

TEST_F(RuntimeSearch, AStuckCandidateIsEndedAtTheLimitAndPassedOver) {
  // Prints an acceptable version but does not exit while its sleep lives, so its output is not
  // used.
  runtimes_.add_script("stuck", "sleep 600 &\nprintf 'v24.0.0\\n'\nwait");
  runtimes_.add("good", "v22.14.0");
  // A one-second limit ends the stuck candidate, and the search moves on to "good".
  EXPECT_EQ(search(runtimes_.path({"stuck", "good"}), std::nullopt, std::nullopt, 1s), runtimes_.folder("good") / "node");
  EXPECT_EQ(runtimes_.ran(), (std::vector<std::string>{"stuck", "good"}));
}

TEST_F(RuntimeSearch, EmptyAndRelativePathEntriesNeverRunAProgramFromTheCurrentFolder) {
  fs::path here = runtimes_.add("here", "v24.0.0");
  runtimes_.add("old", "v20.0.0");
  fs::path before = fs::current_path();
  // Run from inside "here", so a relative entry would find its runtime.
  fs::current_path(here);
  // An empty entry, ".", a relative entry and trailing empty entries are all skipped.
  auto runtime = search(":.:../here:" + runtimes_.path({"old"}) + "::");
  // An empty PATH gives the none-found message.
  auto unset = search("");
  // The working folder is restored before the checks, so later tests are not run from "here".
  fs::current_path(before);
  EXPECT_EQ(runtime.error(), too_old("v20.0.0"));
  EXPECT_EQ(unset.error(), kNoneFound);
  // Only "old" ran: the runtime in the current folder never started.
  EXPECT_EQ(runtimes_.ran(), std::vector<std::string>{"old"});
}

TEST(PathFolders, SplitAtColonsKeepingOnlyAbsoluteEntries) {
  struct Row {
    const char* path;
    std::vector<fs::path> folders;
  };
  for (const Row& row : {Row{"", {}}, Row{":", {}}, Row{"/usr/bin", {"/usr/bin"}}, Row{"/a::/b:", {"/a", "/b"}},
                         Row{".:bin:./x:/c", {"/c"}}, Row{"\"/q\":/d", {"/d"}}, Row{"/with space:/e", {"/with space", "/e"}}}) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(path_search_folders(row.path), row.folders);
  }
}

TEST_F(RuntimeSearch, ARealNodeJs22OnPathIsAccepted) {
  // A path fixed when the tests are built.
  fs::path real = VELMORA_TEST_NODE22;
  ASSERT_TRUE(fs::exists(real)) << real << " is missing: scripts/setup installs it (tests/node-runtime)";
  runtimes_.add("old", "v20.11.1");
  // An old runtime first, then the real one. The result is the real node's own path.
  EXPECT_EQ(search(runtimes_.path({"old"}) + ":" + real.parent_path().string()), real);
}

}  // namespace
}  // namespace velmora::node_sidecar
