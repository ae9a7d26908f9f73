#pragma once
// Finding what a launch runs: the daemon bundle's entry point `daemon.mjs`
// and a Node.js runtime recent enough for it. Every failure is a message that
// says what was looked for and what to do; the launch passes it on unchanged.
//
// Where they are looked for, in order:
// - bundle: the configured path (a file, or a folder holding
//   `bundle/daemon.mjs` or `daemon.mjs`), else
//   `<resource folder>/resources/daemon/bundle/daemon.mjs`;
// - runtime: the configured path, else `<resource folder>/resources/node/node`
//   (both used without a version check), else the folders of PATH, each
//   runtime found there asked for its version, the first new enough one taken.
// The resource folder is the folder of the program's executable.
//
// Threads: everything here blocks the calling thread (a launch's); the
// version probes start one child process at a time.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace velmora::node_sidecar {

/// Appended to every bundle failure.
inline constexpr std::string_view kBundleHint =
    ". Put the release bundle at resources/daemon/bundle/daemon.mjs (bundle/ and sibling deployments/ must stay "
    "together - deployments resolves relative to the bundle file via import.meta.url) or point the daemon bundle "
    "path at a daemon.mjs file directly or at a directory containing bundle/daemon.mjs or daemon.mjs (e.g. an "
    "extracted velmora-node-<version> download)";

/// Where the runtime failures send the operator.
inline constexpr std::string_view kNodeDownloadSite = "https://nodejs.org/en/download";

/// How long one runtime on PATH may take to print its version before it is
/// ended and passed over.
inline constexpr std::chrono::milliseconds kVersionProbeLimit{10000};

/// The folder of the running program; nullopt when the system cannot tell.
std::optional<std::filesystem::path> resource_folder();

/// The bundle entry point: the configured path when set and not blank (a file
/// as it is; a folder searched for `bundle/daemon.mjs`, then `daemon.mjs`),
/// else the shipped bundle under the resource folder.
std::expected<std::filesystem::path, std::string> resolve_daemon_bundle(
    const std::optional<std::string>& daemon_bundle_path, const std::optional<std::filesystem::path>& resource_dir);

/// The runtime: the configured path when set and not blank (no fallback), else
/// the shipped runtime, else the first runtime on PATH whose version meets the
/// minimum. `path_variable` is PATH as `read_path_variable` gives it.
std::expected<std::filesystem::path, std::string> resolve_node_runtime(
    const std::optional<std::string>& node_path, const std::optional<std::filesystem::path>& resource_dir,
    std::string_view path_variable, platform::Processes& processes,
    std::chrono::milliseconds probe_limit = kVersionProbeLimit);

/// This program's PATH; empty when unset or not UTF-8 text.
std::string read_path_variable();

/// The folders of a PATH value that the search looks in, in order: split at
/// ':', and only absolute entries. An empty entry (which the shell reads as the
/// current folder) and a relative one are passed over, so the search never
/// runs a program picked by whatever folder the program was started from.
std::vector<std::filesystem::path> path_search_folders(std::string_view path_variable);

/// The warning for a bundle whose `package.json` (in the folder two levels
/// above the bundle file) is missing; nullopt when it is there or the bundle
/// path has no such folder.
std::optional<std::string> missing_package_json_warning(const std::filesystem::path& bundle);

/// Hands the warning, when there is one, to `send_log_line` (the launch sends
/// it as a log event on its caller's channel only). Never fails.
void warn_missing_package_json(const std::filesystem::path& bundle,
                               const std::function<void(const std::string& line)>& send_log_line);

}  // namespace velmora::node_sidecar
