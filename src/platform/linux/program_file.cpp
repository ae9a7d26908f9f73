// The installed program on Linux: /proc/self for its path and arguments, a
// staged file replaced by rename(2), and execv(2) for the restart.

#include "platform/program_file.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

namespace velmora::platform {
namespace {

std::string system_error_text(int error) { return std::system_category().message(error); }

}  // namespace

std::expected<std::filesystem::path, std::string> running_program_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("cannot read /proc/self/exe: " + error.message());
  return path;
}

std::expected<std::vector<std::string>, std::string> running_program_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return std::unexpected(std::string("cannot read /proc/self/cmdline"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each argument ends with a NUL byte.
  std::vector<std::string> arguments;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    arguments.emplace_back(text, start, end - start);
    start = end + 1;
  }
  if (arguments.empty()) return std::unexpected(std::string("/proc/self/cmdline is empty"));
  return arguments;
}

StagedFile::StagedFile(int fd, std::filesystem::path path, std::filesystem::path target)
    : fd_(fd), path_(std::move(path)), target_(std::move(target)) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), target_(std::move(other.target_)) {
  other.path_.clear();
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

std::expected<StagedFile, std::string> StagedFile::create_beside(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::string name = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected("cannot create a file beside " + target.string() + ": " + system_error_text(errno));
  return StagedFile(fd, std::move(name), target);
}

std::expected<void, std::string> StagedFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("cannot write " + path_.string() + ": " + system_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::string> StagedFile::replace_target() {
  auto fail = [this](std::string_view what) {
    std::string text = std::string(what) + ": " + system_error_text(errno);
    discard();
    return std::unexpected(std::move(text));
  };
  if (::fchmod(fd_, 0755) != 0) return fail("cannot make the new program executable");
  if (::fsync(fd_) != 0) return fail("cannot flush the new program to disk");
  if (::close(std::exchange(fd_, -1)) != 0) return fail("cannot close the new program");
  if (::rename(path_.c_str(), target_.c_str()) != 0) return fail("cannot put the new program in place of " + target_.string());
  path_.clear();
  // The rename is what every reader sees from now on; flushing the folder only
  // makes it survive a power cut, so a failure there does not undo the install.
  std::filesystem::path folder = target_.parent_path();
  if (folder.empty()) folder = ".";
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::string exec_program(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(program.c_str()));
  argv.push_back(nullptr);

  std::fflush(nullptr);
  // Exec keeps ignored signals ignored and the calling thread's signal mask;
  // the program ignores SIGPIPE and pool threads may block signals, and the
  // new program must start with the defaults. Both are put back should the
  // exec fail.
  sigset_t none, old_mask;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, &old_mask);
  std::array<struct sigaction, NSIG> old_actions{};
  std::array<bool, NSIG> reset{};
  for (int sig = 1; sig < NSIG; ++sig) {
    if (::sigaction(sig, nullptr, &old_actions[sig]) == 0 && old_actions[sig].sa_handler == SIG_IGN) {
      reset[sig] = ::signal(sig, SIG_DFL) != SIG_ERR;
    }
  }
  // Descriptors a library opened without close-on-exec must not reach the new
  // program. Marking them (rather than closing) leaves this process whole if
  // the exec fails.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);

  ::execv(program.c_str(), argv.data());
  int error = errno;

  for (int sig = 1; sig < NSIG; ++sig) {
    if (reset[sig]) ::sigaction(sig, &old_actions[sig], nullptr);
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return "cannot start " + program.string() + ": " + system_error_text(error);
}

}  // namespace velmora::platform
