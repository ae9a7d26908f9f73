// Child processes over posix_spawn.
//
// - The child gets a process group of its own (the group id is its pid), so
//   that kill_tree reaches everything it started that stayed in the group.
// - Output pipes are created close-on-exec and only their writing ends are
//   moved onto 1 and 2 in the child; on top of that the child closes every
//   descriptor above 2 before exec. Spawns run on many threads at once, and
//   not every library this program links opens its descriptors close-on-exec:
//   no child may keep another child's pipe open (its reader would never see
//   the end of the stream) or inherit anything else by accident.
// - Signal dispositions and the signal mask are reset to the defaults: the
//   program ignores SIGPIPE and its threads may block signals, and a child
//   must not inherit either.
// - glibc's posix_spawn reports a failed exec (missing program, no permission)
//   as its own error return, not as a child exiting with 127.
//
// A process is signalled only while it is not reaped: until then its pid and
// its process group id cannot be given to another process, afterwards they can.
// Releasing a ChildProcess does not end the process (a caller that wants it
// ended says so first). An unreaped child is reaped at once if it has already
// exited, otherwise by a detached thread that waits for it, so that no zombie
// outlives it; that thread sleeps in waitpid and ends with the child.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/seams.hpp"
#include "util/secret.hpp"

extern char** environ;

namespace velmora::platform {
namespace {

std::string error_text(int err) { return std::system_category().message(err); }

/// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    // close() is not retried on EINTR: on Linux the descriptor is gone either way.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

std::expected<Pipe, std::string> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(error_text(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

class PipeStream final : public OutputStream {
 public:
  explicit PipeStream(Fd fd) : fd_(std::move(fd)) {}

  std::expected<std::size_t, std::string> read(std::span<char> buffer) override {
    for (;;) {
      ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(error_text(errno));
    }
  }

 private:
  Fd fd_;
};

ExitStatus decode(int status) {
  if (WIFEXITED(status)) return {WEXITSTATUS(status), std::nullopt};
  if (WIFSIGNALED(status)) return {std::nullopt, WTERMSIG(status)};
  return {std::nullopt, std::nullopt};
}

class SpawnedChild final : public ChildProcess {
 public:
  SpawnedChild(pid_t pid, Fd out, Fd err)
      : pid_(pid), out_(std::make_unique<PipeStream>(std::move(out))), err_(std::make_unique<PipeStream>(std::move(err))) {}

  ~SpawnedChild() override {
    std::lock_guard lock(mutex_);
    if (reaped_) return;
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid_, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r != 0) return;  // reaped now, or not our child any more
    try {
      std::thread([pid = pid_] {
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    } catch (const std::system_error&) {
      // No thread to spare: the child stays a zombie once it ends.
    }
  }

  std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }

  std::unique_ptr<OutputStream> take_stdout() override {
    std::lock_guard lock(mutex_);
    return std::move(out_);
  }

  std::unique_ptr<OutputStream> take_stderr() override {
    std::lock_guard lock(mutex_);
    return std::move(err_);
  }

  std::expected<std::optional<ExitStatus>, std::string> try_wait() override {
    std::lock_guard lock(mutex_);
    if (reaped_) {
      if (status_) return status_;
      return std::unexpected(error_text(ECHILD));
    }
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid_, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0) return std::optional<ExitStatus>{};
    if (r < 0) {
      int err = errno;
      // Someone else reaped it (or it was never ours): its pid is no longer
      // ours to signal.
      if (err == ECHILD) reaped_ = true;
      return std::unexpected(error_text(err));
    }
    reaped_ = true;
    status_ = decode(status);
    return status_;
  }

  void terminate() override {
    std::lock_guard lock(mutex_);
    if (!reaped_) ::kill(pid_, SIGKILL);
  }

  void kill_tree() override {
    std::lock_guard lock(mutex_);
    if (reaped_) return;
    ::kill(-pid_, SIGKILL);
    // The child may have moved itself to another group; it still goes.
    ::kill(pid_, SIGKILL);
  }

 private:
  std::mutex mutex_;
  pid_t pid_;
  bool reaped_ = false;
  std::optional<ExitStatus> status_;
  std::unique_ptr<OutputStream> out_, err_;
};

/// Owners of the posix_spawn attribute objects.
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

std::string_view env_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

/// This program's environment, then `set_env` in map order, then `unset_env` removed.
/// Each entry is written once into the buffer the vector keeps (entries only
/// move, never copy), so wiping the vector wipes every copy of a value made here.
std::vector<std::string> child_environment(const SpawnRequest& request) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : request.set_env) {
    auto it = std::find_if(env.begin(), env.end(), [&](const std::string& e) { return env_name(e) == name; });
    std::string entry;
    entry.reserve(name.size() + 1 + value.size());
    entry.append(name).append(1, '=').append(value);
    if (it != env.end()) {
      *it = std::move(entry);
    } else {
      env.push_back(std::move(entry));
    }
  }
  std::erase_if(env, [&](const std::string& e) {
    return std::find(request.unset_env.begin(), request.unset_env.end(), env_name(e)) != request.unset_env.end();
  });
  return env;
}

class PosixProcesses final : public Processes {
 public:
  explicit PosixProcesses(std::function<void(const std::vector<std::string>&)> after_spawn)
      : after_spawn_(std::move(after_spawn)) {}

  std::expected<std::unique_ptr<ChildProcess>, std::string> spawn(const SpawnRequest& request) override {
    // Texts that cannot cross exec unchanged are refused rather than cut short.
    bool bad = has_nul(request.program.native());
    for (const auto& a : request.args) bad = bad || has_nul(a);
    for (const auto& [name, value] : request.set_env) {
      bad = bad || name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value);
    }
    if (request.working_dir) bad = bad || has_nul(request.working_dir->native());
    if (bad) return std::unexpected(error_text(EINVAL));

    // The child changes folder before exec, so a relative program would be
    // looked up from its new folder; resolve it from ours, as without one.
    std::filesystem::path program = request.program;
    if (program.is_relative() && request.working_dir) {
      std::error_code ec;
      program = std::filesystem::absolute(program, ec);
      if (ec) return std::unexpected(ec.message());
    }

    std::vector<std::string> args;
    args.reserve(request.args.size() + 1);
    args.push_back(request.program.native());
    args.insert(args.end(), request.args.begin(), request.args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    auto out = make_pipe();
    if (!out) return std::unexpected(out.error());
    auto err = make_pipe();
    if (!err) return std::unexpected(err.error());

    FileActions fa;
    int rc = posix_spawn_file_actions_adddup2(&fa.actions, out->write.get(), STDOUT_FILENO);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa.actions, err->write.get(), STDERR_FILENO);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&fa.actions, STDERR_FILENO + 1);
    if (rc == 0 && request.working_dir) {
      rc = posix_spawn_file_actions_addchdir_np(&fa.actions, request.working_dir->c_str());
    }
    if (rc != 0) return std::unexpected(error_text(rc));

    SpawnAttr sa;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    rc = posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc == 0) rc = posix_spawnattr_setpgroup(&sa.attr, 0);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&sa.attr, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&sa.attr, &all);
    if (rc != 0) return std::unexpected(error_text(rc));

    std::vector<std::string> env = child_environment(request);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    rc = ::posix_spawn(&pid, program.c_str(), &fa.actions, &sa.attr, argv.data(), envp.data());
    // glibc's posix_spawn returns once the child has exec'd (or failed to), so
    // the child holds its own copy now; ours may carry a key or a password.
    util::wipe_all(env);
    if (after_spawn_) after_spawn_(env);
    if (rc != 0) return std::unexpected(error_text(rc));
    // The writing ends now belong to the child; ours close here so that the
    // streams end when the child (and whatever inherited them) is gone.
    out->write.reset();
    err->write.reset();
    return std::make_unique<SpawnedChild>(pid, std::move(out->read), std::move(err->read));
  }

 private:
  const std::function<void(const std::vector<std::string>&)> after_spawn_;
};

}  // namespace

std::shared_ptr<Processes> make_processes(std::function<void(const std::vector<std::string>&)> after_spawn_for_test) {
  return std::make_shared<PosixProcesses>(std::move(after_spawn_for_test));
}

}  // namespace velmora::platform
