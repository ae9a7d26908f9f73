#pragma once
// The program's updater: it reads the manifest at the one compiled-in
// endpoint, offers a release only when it is newer than the running version,
// downloads the package beside the installed program while checking its
// minisign signature against the compiled-in key, puts it in the program's
// place with one rename, and restarts by exec.
//
// Nothing is installed whose signature does not verify, or that is not newer
// than the running version; a failure at any step leaves the installed program
// as it was and no file behind. All failures are texts for the user.
//
// Threads: every call blocks on the network or the disk (each transfer with
// its own time limits), so callers run them on the pool. `UpdaterState` may be
// used from any thread.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/update_key.hpp"
#include "platform/program_file.hpp"
#include "updater/manifest.hpp"
#include "updater/version.hpp"

namespace velmora::gateway {
class HttpClient;
}

namespace velmora::updater {

/// What the updater works with: the compiled-in settings (developer probes
/// may point them elsewhere) and the program as it was started.
struct UpdaterSettings {
  /// The manifest's URL: https.
  std::string endpoint;
  /// The minisign public key: the Base64 text of its key file.
  std::string pubkey;
  /// Certificates to trust instead of the system's; empty: the system's.
  std::string ca_file;
  /// The version that is running.
  std::string running_version;
  /// The installed program, replaced by an install and started by a restart;
  /// empty when it could not be found, `program_error` saying why.
  std::filesystem::path program;
  std::string program_error;
  /// The arguments this process was started with, the program's name first;
  /// a restart passes them on.
  std::vector<std::string> arguments;
};

/// Told about a download as it goes: `started` once the answer's head has
/// arrived, with the length the server announced, then `chunk` for every
/// piece of the body.
struct DownloadObserver {
  std::function<void(std::optional<std::uint64_t> total)> started;
  std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)> chunk;
};

/// A downloaded package whose signature verified, staged beside the installed
/// program. Dropping it removes it.
class VerifiedPackage {
 public:
  const std::filesystem::path& path() const { return file_.path(); }
  std::uint64_t size() const { return size_; }

 private:
  friend class Updater;
  VerifiedPackage(platform::StagedFile file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  platform::StagedFile file_;
  std::uint64_t size_;
};

/// The longest package accepted, so that a bad host cannot fill the disk.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{1} << 30;
/// The longest manifest accepted.
inline constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{1} << 20;

class Updater {
 public:
  /// Reads the key and the running version and makes the HTTP client; fails
  /// when any of them is unusable or the installed program is unknown.
  static std::expected<Updater, std::string> open(const UpdaterSettings& settings);

  /// The offered release when the manifest names a newer version than the
  /// running one; nothing otherwise.
  std::expected<std::optional<UpdateManifest>, std::string> check() const;

  /// Downloads the offer's package beside the installed program and checks
  /// its signature.
  std::expected<VerifiedPackage, std::string> download(const UpdateManifest& offer,
                                                       const DownloadObserver& observer = {}) const;

  /// Puts the package in the installed program's place.
  std::expected<void, std::string> install(VerifiedPackage package) const;

 private:
  Updater() = default;
  /// Whether an offered version is newer than the running one.
  std::expected<bool, std::string> is_newer(const std::string& offered) const;

  UpdaterSettings settings_;
  app::UpdateKey key_{};
  Version running_;
  std::shared_ptr<gateway::HttpClient> client_;
};

/// What the trusted comment of a release's signature says: "velmora-desktop "
/// and the version.
inline constexpr std::string_view kReleaseCommentPrefix = "velmora-desktop ";

/// Whether a verified trusted comment names `version` (the manifest's text):
/// exactly the prefix and the version, byte for byte. The signature covers
/// the package and this comment together, so the comment binds the package to
/// its version: whoever serves the manifest cannot offer an older signed
/// package under a newer number.
std::expected<void, std::string> check_release_comment(std::string_view trusted_comment, std::string_view version);

/// Replaces this process with the installed program, started with the
/// original arguments. Returns only on failure, with the reason.
std::string restart_program(const UpdaterSettings& settings);

/// The updater's part of the app services: its settings, the offers the
/// console holds by resource id, and a restart asked for at exit.
class UpdaterState {
 public:
  explicit UpdaterState(UpdaterSettings settings) : settings_(std::move(settings)) {}

  const UpdaterSettings& settings() const { return settings_; }

  /// Keeps an offer until it is installed and gives its resource id. Only the
  /// latest is kept: a later check's offer replaces an earlier one.
  std::uint32_t hold(UpdateManifest offer);
  /// A copy of the offer held under `rid`, if it is still held.
  std::optional<UpdateManifest> held(std::uint32_t rid) const;
  /// Forgets the offer under `rid` (once it is installed).
  void release(std::uint32_t rid);

  /// The program is to start anew once its event loop has ended.
  void request_restart_at_exit() { restart_at_exit_ = true; }
  bool restart_at_exit() const { return restart_at_exit_; }

 private:
  const UpdaterSettings settings_;
  mutable std::mutex mutex_;
  std::uint32_t next_rid_ = 1;
  std::optional<std::pair<std::uint32_t, UpdateManifest>> held_;
  std::atomic<bool> restart_at_exit_{false};
};

}  // namespace velmora::updater
