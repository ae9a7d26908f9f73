/*
 * Reads a whole file into a string, or replaces one by writing the new bytes to a hidden file in
 * the same folder, flushing it and renaming it over the target. A missing file on read is an empty
 * optional, not an error. Errors come back as the system's message text. Once a staging file
 * exists, any later failure removes it.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

namespace velmora::platform {
namespace {

// Turns an errno value into the system's message for it.
std::string system_error_text(int error) { return std::system_category().message(error); }

/// Owns one descriptor.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  /// Closes now; close(2) is where a delayed write error may show up.
  bool close_checked() { return ::close(std::exchange(fd, -1)) == 0; }
};

/// A name no other writer picks: the target's name, hidden, with a random tail.
std::filesystem::path staging_name(const std::filesystem::path& target) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string tail;
  // The sizeof includes the trailing NUL, hence the minus one; each of the 12 characters comes
  // from 36 symbols.
  for (int i = 0; i < 12; ++i) tail += kAlphabet[random() % (sizeof kAlphabet - 1)];
  // For "dir/config.json" this gives "dir/.config.json.<tail>.tmp", beside the target, so the
  // later rename stays within one folder.
  return target.parent_path() / ("." + target.filename().string() + "." + tail + ".tmp");
}

}  // namespace

std::expected<std::optional<std::string>, std::string> read_file(const std::filesystem::path& path) {
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    // An existing empty file gives an empty string instead, so callers can tell the two apart.
    if (errno == ENOENT) return std::optional<std::string>{};
    return std::unexpected(system_error_text(errno));
  }
  std::string bytes;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(bytes));
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path staged;
  Descriptor file;
  // O_EXCL makes open fail with EEXIST on a taken name, which only triggers another try; any other
  // error ends at once.
  for (int attempt = 0; attempt < 16 && file.fd < 0; ++attempt) {
    staged = staging_name(path);
    file.fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file.fd < 0 && errno != EEXIST) return std::unexpected(system_error_text(errno));
  }
  // All 16 names were taken.
  if (file.fd < 0) return std::unexpected(system_error_text(EEXIST));

  auto fail = [&](int error) {
    ::unlink(staged.c_str());
    return std::unexpected(system_error_text(error));
  };
  struct stat existing {};
  // Copies the old permission bits; with no old file the new one keeps 0666 less the umask.
  if (::stat(path.c_str(), &existing) == 0 && ::fchmod(file.fd, existing.st_mode & 07777) != 0) return fail(errno);
  while (!bytes.empty()) {
    // write may take only part of the bytes; remove_prefix moves past what it took.
    ssize_t written = ::write(file.fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // Flushed before the rename so the name never points at data not yet on disk.
  if (::fsync(file.fd) != 0) return fail(errno);
  // close_checked leaves fd at -1, so the destructor does not close it again.
  if (!file.close_checked()) return fail(errno);
  if (::rename(staged.c_str(), path.c_str()) != 0) return fail(errno);
  // Readers see the new file from the rename on; flushing the folder only
  // makes the rename survive a power cut, so a failure there changes nothing.
  std::filesystem::path folder = path.parent_path();
  // A bare file name has an empty parent, meaning the current folder.
  if (folder.empty()) folder = ".";
  if (Descriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}; dir.fd >= 0) (void)::fsync(dir.fd);
  return {};
}

}  // namespace velmora::platform
