#include "node_sidecar/resolve.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "node_sidecar/version.hpp"
#include "platform/program_file.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace velmora::node_sidecar {
namespace {

namespace fs = std::filesystem;

/// A path whose metadata can be read and that is not a folder. A path that
/// cannot be examined counts as missing.
bool existing_file(const fs::path& path) {
  std::error_code error;
  auto status = fs::status(path, error);
  return !error && fs::exists(status) && !fs::is_directory(status);
}

bool existing_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(fs::status(path, error)) && !error;
}

/// The trimmed text when it is set and not blank.
std::optional<std::string_view> configured(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = util::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string join(const std::vector<fs::path>& paths) {
  std::string out;
  for (const auto& path : paths) {
    if (!out.empty()) out += ", ";
    out += path.string();
  }
  return out;
}

/// What the two output pipes of a version probe deliver.
struct Capture {
  std::mutex mutex;
  std::condition_variable changed;
  std::string out;
  int open_streams = 2;
};

/// Reads a stream to its end on a pool thread; `keep` says whether the bytes
/// are wanted or only drained (a child blocks once a pipe nobody reads is full).
void drain(std::shared_ptr<Capture> capture, std::unique_ptr<platform::OutputStream> stream, bool keep) {
  runtime::spawn([capture = std::move(capture), stream = std::move(stream), keep] {
    char buffer[4096];
    std::string bytes;
    while (stream) {
      auto n = stream->read(buffer);
      if (!n || *n == 0) break;
      if (keep) bytes.append(buffer, *n);
    }
    std::lock_guard lock(capture->mutex);
    capture->out += bytes;
    --capture->open_streams;
    capture->changed.notify_all();
  });
}

/// Runs `candidate --version` with this program's environment and folder; its
/// standard output when it ended by itself with exit code 0 within `limit`.
/// One that cannot start, fails, or is still running at the limit (then ended
/// with everything it started) gives nothing.
std::optional<std::string> probe_runtime_output(platform::Processes& processes, const fs::path& candidate,
                                                std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto child = processes.spawn(platform::SpawnRequest{.program = candidate, .args = {"--version"}});
  if (!child) return std::nullopt;
  auto capture = std::make_shared<Capture>();
  drain(capture, (*child)->take_stdout(), true);
  drain(capture, (*child)->take_stderr(), false);

  auto give_up = [&] {
    (*child)->kill_tree();
    return std::nullopt;
  };
  std::string out;
  {
    std::unique_lock lock(capture->mutex);
    if (!capture->changed.wait_until(lock, deadline, [&] { return capture->open_streams == 0; })) return give_up();
    out = std::move(capture->out);
  }
  // Both pipes are closed, so the child has ended or is about to: its status
  // follows within moments.
  for (;;) {
    auto status = (*child)->try_wait();
    if (!status) return std::nullopt;
    if (*status) {
      if ((*status)->code != 0) return std::nullopt;
      return out;
    }
    if (std::chrono::steady_clock::now() >= deadline) return give_up();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

/// The folder above `path`, as a path's parent is read by the path's text:
/// none for an empty path and for a root, an empty path for a lone name.
std::optional<fs::path> parent_of(const fs::path& path) {
  if (path.empty() || path == path.root_path()) return std::nullopt;
  return path.parent_path();
}

}  // namespace

std::optional<fs::path> resource_folder() {
  auto program = platform::running_program_path();
  if (!program) return std::nullopt;
  return program->parent_path();
}

std::expected<fs::path, std::string> resolve_daemon_bundle(const std::optional<std::string>& daemon_bundle_path,
                                                           const std::optional<fs::path>& resource_dir) {
  auto fail = [](std::string message) { return std::unexpected(message + std::string(kBundleHint)); };
  if (auto text = configured(daemon_bundle_path)) {
    fs::path given(*text);
    if (existing_file(given)) return given;
    std::vector<fs::path> probed{given};
    if (existing_folder(given)) {
      for (const char* inside : {"bundle/daemon.mjs", "daemon.mjs"}) {
        probed.push_back(given / inside);
        if (existing_file(probed.back())) return probed.back();
      }
    }
    return fail(fmt::format("daemon bundle not found - probed: {} - check the configured daemon bundle path",
                            join(probed)));
  }
  if (resource_dir) {
    fs::path shipped = *resource_dir / "resources/daemon/bundle/daemon.mjs";
    if (existing_file(shipped)) return shipped;
  }
  return fail(
      "no Velmora node daemon bundle found - place daemon.mjs inside resources/daemon/bundle/ - the bundle/ and "
      "sibling deployments/ directories must stay together (deployments resolves relative to the bundle file)");
}

std::expected<fs::path, std::string> resolve_node_runtime(const std::optional<std::string>& node_path,
                                                          const std::optional<fs::path>& resource_dir,
                                                          std::string_view path_variable,
                                                          platform::Processes& processes,
                                                          std::chrono::milliseconds probe_limit) {
  if (auto text = configured(node_path)) {
    fs::path given(*text);
    if (existing_file(given)) return given;
    return std::unexpected(fmt::format("Node.js not found at '{}' - check the configured node path", given.string()));
  }
  if (resource_dir) {
    fs::path shipped = *resource_dir / "resources/node/node";
    if (existing_file(shipped)) return shipped;
  }

  // The newest runtime seen below the minimum, with what it printed, for the message.
  std::optional<std::pair<NodeVersion, std::string>> best_below;
  for (const fs::path& folder : path_search_folders(path_variable)) {
    fs::path candidate = folder / "node";
    if (!existing_file(candidate)) continue;
    auto output = probe_runtime_output(processes, candidate, probe_limit);
    if (!output) continue;
    auto text = util::decode_utf8_lossy(*output);
    auto version = parse_node_version(text);
    if (!version) continue;
    if (meets_min_node_version(*version)) return candidate;
    // On equal versions the one found first stays.
    if (!best_below || *version > best_below->first) best_below.emplace(*version, std::move(text));
  }
  if (!best_below) {
    return std::unexpected(fmt::format(
        "Velmora needs Node.js >= {} - no Node.js was found on PATH; install it from {} and re-run",
        min_node_version_text(), kNodeDownloadSite));
  }
  return std::unexpected(fmt::format("Velmora needs Node.js >= {} (found {}) - update from {}", min_node_version_text(),
                                     util::trim(best_below->second), kNodeDownloadSite));
}

std::string read_path_variable() {
  return util::environment_text("PATH").value_or(std::string());
}

std::vector<fs::path> path_search_folders(std::string_view path_variable) {
  std::vector<fs::path> folders;
  while (true) {
    auto colon = path_variable.find(':');
    fs::path entry(path_variable.substr(0, colon));
    if (entry.is_absolute()) folders.push_back(std::move(entry));
    if (colon == std::string_view::npos) break;
    path_variable.remove_prefix(colon + 1);
  }
  return folders;
}

std::optional<std::string> missing_package_json_warning(const fs::path& bundle) {
  auto bundle_folder = parent_of(bundle);
  if (!bundle_folder) return std::nullopt;
  auto package_folder = parent_of(*bundle_folder);
  if (!package_folder) return std::nullopt;
  fs::path package_json = *package_folder / "package.json";
  std::error_code error;
  if (fs::exists(fs::status(package_json, error)) && !error) return std::nullopt;
  return fmt::format(
      "warning: no package.json found at {} - daemon bundles newer than v0.2.9 load it from disk at boot and exit "
      "with MODULE_NOT_FOUND without it; pre-v0.2.9 bundles ignore it",
      package_json.string());
}

void warn_missing_package_json(const fs::path& bundle, const std::function<void(const std::string& line)>& send_log_line) {
  if (auto warning = missing_package_json_warning(bundle)) send_log_line(*warning);
}

}  // namespace velmora::node_sidecar
