#pragma once
// Child processes: an argument vector (never a shell), the program's
// environment with changes, piped standard output and error, a process group
// of its own so that its whole tree can be ended at once.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::platform {

struct SpawnRequest {
  std::filesystem::path program;
  std::vector<std::string> args;
  /// Applied to this program's environment in map order.
  std::map<std::string, std::string> set_env;
  /// Removed afterwards; the removal wins over `set_env`.
  std::vector<std::string> unset_env;
  /// The child's working folder; this program's when absent.
  std::optional<std::filesystem::path> working_dir;
};

struct ExitStatus {
  /// The exit code when the process exited; absent when a signal ended it.
  std::optional<int> code;
  std::optional<int> signal;
};

/// The reading end of one output pipe. Reads block; no time limit applies.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  /// Reads up to `buffer.size()` bytes; 0 at the end of the stream.
  virtual std::expected<std::size_t, std::string> read(std::span<char> buffer) = 0;
};

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual std::uint32_t pid() const = 0;
  /// Each stream can be taken once; later calls give nullptr.
  virtual std::unique_ptr<OutputStream> take_stdout() = 0;
  virtual std::unique_ptr<OutputStream> take_stderr() = 0;
  /// Without waiting: the exit status once the process has exited (it is then
  /// reaped), nullopt while it runs.
  virtual std::expected<std::optional<ExitStatus>, std::string> try_wait() = 0;
  /// Ends the process itself at once (SIGKILL). Errors are ignored.
  virtual void terminate() = 0;
  /// Ends the process and every descendant still in its process group (SIGKILL
  /// to the group). Does nothing once the process has been reaped, so a reused
  /// process id is never hit.
  virtual void kill_tree() = 0;
};

class Processes {
 public:
  virtual ~Processes() = default;
  /// Starts the program; the error is the system's text.
  virtual std::expected<std::unique_ptr<ChildProcess>, std::string> spawn(const SpawnRequest& request) = 0;
};

}  // namespace velmora::platform
