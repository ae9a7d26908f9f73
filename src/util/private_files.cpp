/*
 * Creates folders and files with owner-only modes and narrows existing ones. It calls POSIX
 * directly, so the mode is set by the creating call itself.
 */
#include "util/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace velmora::util {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::error_code make_private_folder(const fs::path& folder) {
  // The missing folders, innermost first; each is made 0700 (a umask can only
  // take bits away, never add them).
  std::vector<fs::path> missing;
  std::error_code error;
  // Walks up until something exists; a symbolic link counts, since symlink_status does not follow
  // it. A root is its own parent, and a relative path ends on an empty parent. Example: with /a
  // present, /a/b/c gives missing = [/a/b/c, /a/b], which are made outermost first.
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    if (fs::symlink_status(at, error).type() != fs::file_type::not_found) break;
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Made meanwhile by another thread or process: fine when it is a folder.
    if (::mkdir(it->c_str(), 0700) != 0 && (errno != EEXIST || !fs::is_directory(*it, error))) return last_error();
  }
  if (!fs::is_directory(folder, error)) return error ? error : std::make_error_code(std::errc::not_a_directory);
  (void)narrow_to_owner(folder);
  return {};
}

std::error_code make_private_file(const fs::path& file) {
  // Without O_EXCL an existing file is opened instead; it is opened read-only, so its contents are
  // untouched, and its mode is read and changed through the same descriptor.
  int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return last_error();
  std::error_code error;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = last_error();
  } else if ((info.st_mode & 077) != 0 && ::fchmod(fd, info.st_mode & 07700) != 0) {
    error = last_error();
  }
  ::close(fd);
  return error;
}

std::error_code narrow_to_owner(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? std::error_code() : last_error();
  if (S_ISLNK(info.st_mode) || (info.st_mode & 077) == 0) return {};
  if (::chmod(path.c_str(), info.st_mode & 07700) != 0) return last_error();
  return {};
}

}  // namespace velmora::util
