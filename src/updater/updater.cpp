/*
 * Runs the update steps on one HTTP client made by `open`. `check` fetches the manifest within
 * size and time limits, decodes it and returns it only when its version is newer than the running
 * one. `download` applies the same rules to the offer, builds the signature verifier and the
 * staged file before fetching, then streams each piece into both, and accepts the file only when
 * the signature and the trusted comment verify. `install` hands the staged file to the platform
 * for the replacement. `UpdaterState` keeps at most one offer at a time under a mutex, keyed by an
 * increasing resource id.
 */
#include "updater/updater.hpp"

#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "gateway/headers.hpp"
#include "gateway/http.hpp"
#include "updater/minisign.hpp"

namespace velmora::updater {
namespace {

using namespace std::chrono_literals;

constexpr auto kConnectLimit = 10s;
/// The longest wait for the head and for each further piece of a body; a
/// package has no limit in all, however large it is.
constexpr auto kReadLimit = 30s;
// A limit on the whole manifest transfer, besides the per-read limits of the client.
constexpr auto kManifestLimit = 30s;

// A Content-Length with anything but digits (say "12abc"), or too large for 64 bits, counts as not
// announced.
std::optional<std::uint64_t> announced_length(const gateway::HeaderMap& headers) {
  auto value = gateway::first_header(headers, "content-length");
  if (!value) return std::nullopt;
  std::uint64_t length = 0;
  auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
  if (error != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return length;
}

bool successful(std::uint16_t status) { return status >= 200 && status < 300; }

}  // namespace

// Each setting is checked in turn and the first unusable one names the failure; the client is
// built last.
std::expected<Updater, std::string> Updater::open(const UpdaterSettings& settings) {
  Updater updater;
  updater.settings_ = settings;
  auto key = app::decode_update_key(settings.pubkey);
  if (!key) return std::unexpected(std::string(app::describe(key.error())));
  updater.key_ = *key;
  auto running = parse_version(settings.running_version);
  if (!running) return std::unexpected("the running version is " + running.error());
  updater.running_ = std::move(*running);
  if (settings.program.empty()) {
    return std::unexpected("cannot tell where the program is installed: " + settings.program_error);
  }
  if (!is_https_url(settings.endpoint)) return std::unexpected(std::string("the update endpoint is not an https URL"));
  // The client accepts https only and trusts `ca_file` when given.
  auto client = gateway::HttpClient::create(gateway::HttpLimits{.connect = kConnectLimit, .read = kReadLimit},
                                            gateway::HttpTrust{.https_only = true, .ca_file = settings.ca_file});
  if (!client) return std::unexpected("cannot build the HTTP client: " + client.error());
  updater.client_ = std::move(*client);
  return updater;
}

std::expected<bool, std::string> Updater::is_newer(const std::string& offered) const {
  auto version = parse_version(offered);
  if (!version) return std::unexpected("the update manifest's `version` is " + version.error());
  return *version > running_;
}

std::expected<std::optional<UpdateManifest>, std::string> Updater::check() const {
  gateway::HttpRequest request{.url = settings_.endpoint, .total_limit = kManifestLimit};
  request.headers.emplace_back("Accept", "application/json");
  std::uint16_t status = 0;
  std::string body;
  bool too_large = false;
  auto response = client_->perform_streaming(
      request,
      [&](std::uint16_t code, const gateway::HeaderMap&) {
        status = code;
        return successful(code);
      },
      [&](std::string_view piece) {
        // The size is tested before appending, so the body never grows past 1 MiB: 10 bytes short
        // of the limit, a 20-byte piece stops the transfer.
        too_large = body.size() + piece.size() > kMaxManifestBytes;
        if (!too_large) body.append(piece);
        return !too_large;
      });
  // The status is tested first, so a refused request is reported by its HTTP status whatever
  // `response` holds.
  if (status != 0 && !successful(status)) {
    return std::unexpected(fmt::format("the update manifest could not be fetched: HTTP status {}", status));
  }
  if (too_large) return std::unexpected(std::string("the update manifest is larger than 1 MiB"));
  if (!response) return std::unexpected("the update manifest could not be fetched: " + response.error().message);

  auto manifest = decode_manifest(body);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  auto newer = is_newer(manifest->version);
  if (!newer) return std::unexpected(std::move(newer.error()));
  // An equal or older version gives an empty result, not an error.
  if (!*newer) return std::optional<UpdateManifest>();
  return std::optional<UpdateManifest>(std::move(*manifest));
}

std::expected<VerifiedPackage, std::string> Updater::download(const UpdateManifest& offer,
                                                              const DownloadObserver& observer) const {
  // An offer that did not come from `check` is held to the same rules.
  auto newer = is_newer(offer.version);
  if (!newer) return std::unexpected(std::move(newer.error()));
  if (!*newer) return std::unexpected(std::string("the offered version is not newer than the running one"));
  if (!is_https_url(offer.url)) return std::unexpected(std::string("the update manifest's `url` is not an https URL"));
  // A signature that cannot match the key fails before anything is fetched.
  auto verifier = PackageVerifier::create(offer.signature, key_);
  if (!verifier) return std::unexpected(std::move(verifier.error()));
  // The package is staged beside the installed program, which `install` later puts in its place.
  auto staged = platform::StagedFile::create_beside(settings_.program);
  if (!staged) return std::unexpected(std::move(staged.error()));

  gateway::HttpRequest request{.url = offer.url};
  std::uint16_t status = 0;
  std::optional<std::uint64_t> total;
  std::uint64_t size = 0;
  std::optional<std::string> write_error;
  bool too_large = false;
  auto response = client_->perform_streaming(
      request,
      [&](std::uint16_t code, const gateway::HeaderMap& headers) {
        status = code;
        if (!successful(code)) return false;
        total = announced_length(headers);
        if (observer.started) observer.started(total);
        return true;
      },
      [&](std::string_view piece) {
        // The size is counted before writing, so a piece that crosses 1 GiB is neither written nor
        // hashed.
        size += piece.size();
        if (size > kMaxPackageBytes) {
          too_large = true;
          return false;
        }
        // Each piece is written before it is hashed; a failed write stops the transfer and keeps
        // its reason.
        if (auto written = staged->write(piece); !written) {
          write_error = std::move(written.error());
          return false;
        }
        verifier->update(piece);
        if (observer.chunk) observer.chunk(piece.size(), total);
        return true;
      });
  // Failures are reported in this order: HTTP status, write error, size limit, then transport
  // error.
  if (status != 0 && !successful(status)) {
    return std::unexpected(fmt::format("the update package could not be downloaded: HTTP status {}", status));
  }
  if (write_error) return std::unexpected(std::move(*write_error));
  if (too_large) return std::unexpected(std::string("the update package is larger than 1 GiB"));
  if (!response) return std::unexpected("the update package could not be downloaded: " + response.error().message);

  auto comment = verifier->finish();
  if (!comment) return std::unexpected(std::move(comment.error()));
  // The comment is believed only after `finish`, and it must name the very version the offer
  // carries.
  if (auto named = check_release_comment(*comment, offer.version); !named) {
    return std::unexpected(std::move(named.error()));
  }
  return VerifiedPackage(std::move(*staged), size);
}

std::expected<void, std::string> check_release_comment(std::string_view trusted_comment, std::string_view version) {
  // Equal length together with the prefix and the suffix means an exact match: "velmora-desktop
  // 1.2.0" is 16 + 5 bytes for version "1.2.0", while version "2.0" would need 19 bytes.
  if (trusted_comment.size() == kReleaseCommentPrefix.size() + version.size() &&
      trusted_comment.starts_with(kReleaseCommentPrefix) && trusted_comment.ends_with(version)) {
    return {};
  }
  return std::unexpected(fmt::format("the package signature's trusted comment does not name version {}", version));
}

// Takes the package by value, so the staged file is passed on to the replacement and cannot be
// installed twice.
std::expected<void, std::string> Updater::install(VerifiedPackage package) const {
  return package.file_.replace_target();
}

std::string restart_program(const UpdaterSettings& settings) {
  if (settings.program.empty()) return "cannot tell where the program is installed: " + settings.program_error;
  return platform::exec_program(settings.program, settings.arguments);
}

std::uint32_t UpdaterState::hold(UpdateManifest offer) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and grow with each hold; `emplace` drops any offer held before.
  std::uint32_t rid = next_rid_++;
  held_.emplace(rid, std::move(offer));
  return rid;
}

std::optional<UpdateManifest> UpdaterState::held(std::uint32_t rid) const {
  std::lock_guard lock(mutex_);
  // An id of an offer since replaced gives nothing.
  if (!held_ || held_->first != rid) return std::nullopt;
  return held_->second;
}

void UpdaterState::release(std::uint32_t rid) {
  std::lock_guard lock(mutex_);
  // Only the current id clears the offer, so releasing an old id cannot drop a newer offer.
  if (held_ && held_->first == rid) held_.reset();
}

}  // namespace velmora::updater
