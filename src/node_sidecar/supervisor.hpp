#pragma once
// The node supervisor: everything the program knows about the provider daemon
// it runs (the run's state and times, the last error, the newest output lines,
// the process, the interface channel of the latest start), the handling of
// each output line (storing it, publishing it, recognising fatal messages and
// progress milestones), and the process side: start, output pumps, exit watch
// and stop of the daemon's whole process tree.
//
// Locks: state, ring, child, address, channel and pumps, each poisoned when a
// holder failed (util::PoisonableMutex). Only two pairs are ever held
// together, always in this order: state then address (ready milestone), and
// state then child (recording a new process). No lock is held while a process
// is created, while a thread is waited for or while the broadcast is sent to.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "platform/process.hpp"
#include "util/broadcast.hpp"
#include "util/json.hpp"
#include "util/poison.hpp"

namespace velmora::node_sidecar {

enum class SupervisorState : std::uint8_t { Idle, Starting, Handshaking, Ready, Stopping, Crashed };

/// "idle", "starting", "handshaking", "ready", "stopping", "crashed".
std::string_view state_name(SupervisorState state);

struct SupervisorStatus {
  std::optional<std::uint64_t> started_at;
  std::optional<std::uint64_t> ready_at;
  std::optional<std::string> last_error;
  std::optional<std::string> address;
  std::optional<std::uint32_t> pid;
  SupervisorState state = SupervisorState::Idle;
  /// 0 nothing yet, 1 progress seen, 2 handshaking seen, 3 ready seen.
  std::uint8_t phase = 0;
};

/// A copy of the status for `node_status` and the tray.
struct SupervisorSnapshot {
  SupervisorState state = SupervisorState::Idle;
  std::optional<std::uint32_t> pid;
  std::optional<std::uint64_t> started_at;
  std::optional<std::uint64_t> ready_at;
  std::optional<std::string> last_error;
  std::optional<std::string> address;

  /// {state, pid, startedAt, readyAt, lastError, address}.
  util::Json to_json() const;
};

/// What the supervisor reports to the interface channel and the broadcast.
struct SidecarEvent {
  enum class Kind : std::uint8_t { Log, Milestone, Exited };
  Kind kind = Kind::Log;
  /// The line (log) or the milestone's name.
  std::string text;
  /// Exited: the exit code, or nullopt when the status has none.
  std::optional<std::int32_t> exit_code;

  static SidecarEvent log(std::string line) { return {Kind::Log, std::move(line), std::nullopt}; }
  static SidecarEvent milestone(std::string name) { return {Kind::Milestone, std::move(name), std::nullopt}; }
  static SidecarEvent exited(std::optional<std::int32_t> code) { return {Kind::Exited, {}, code}; }

  /// {"kind":"log","line":…}, {"kind":"milestone","name":…} or {"kind":"exited","exitCode":…}.
  util::Json to_json() const;
  bool operator==(const SidecarEvent&) const = default;
};

/// The interface channel of a start: delivers one message or says why not.
using EventChannel = std::function<std::expected<void, std::string>(util::Json message)>;

enum class Milestone : std::uint8_t { None, Progress, Handshaking, Ready };

/// The milestone a line announces, by the first phrase found (ASCII case ignored).
Milestone classify_line(std::string_view line);
/// Whether a line reports a failure the daemon cannot recover from.
bool is_fatal_line(std::string_view line);

/// Cuts a daemon's output stream into lines: at each line feed, without the
/// line end (any run of carriage returns and line feeds), bytes that are not
/// UTF-8 replaced. The bytes are decoded as they come, so that a line longer
/// than kMaxLine bytes once decoded (each byte that is not UTF-8 is three) is
/// cut before the character that would cross the bound and the cut piece is a
/// line of its own: a daemon that never ends its line cannot grow the program.
class OutputLines {
 public:
  static constexpr std::size_t kMaxLine = 64 * 1024;

  /// The lines these bytes complete, and the pieces cut from a line too long.
  std::vector<std::string> feed(std::string_view bytes);
  /// At the end of the stream: the last line, when one without its end is
  /// left; or two, a cut piece and the last, when the first bytes of a
  /// character the stream cut short take the line over the bound.
  std::vector<std::string> finish();

 private:
  /// Decodes bytes of the current line into `pending_`, cutting as it goes.
  /// Unless the line ends with them, a character they end in the middle of
  /// is held back until its other bytes come.
  void decode(std::string_view bytes, bool line_ends, std::vector<std::string>& out);
  void take(std::vector<std::string>& out);

  /// The current line so far, decoded: never more than kMaxLine bytes.
  std::string pending_;
  /// The first bytes of a character whose other bytes have not come yet (at most three).
  std::string partial_;
  /// The pending text continues a line already cut: if it holds nothing but
  /// its end, it is not a line of its own.
  bool continued_ = false;
};

/// What `supervisor_start` needs to make the daemon process.
struct DaemonLaunch {
  std::filesystem::path runtime;
  std::filesystem::path bundle;
  /// Applied over this program's environment, in name order.
  std::map<std::string, std::string> environment;
  std::optional<std::filesystem::path> working_dir;
  std::optional<std::string> node_address;
  EventChannel channel;
};

class NodeSupervisor : public std::enable_shared_from_this<NodeSupervisor> {
 public:
  static constexpr std::size_t kRingLines = 2000;
  static constexpr std::size_t kBroadcastSlots = 256;
  static constexpr std::size_t kRecentLines = 5;
  static constexpr std::chrono::milliseconds kExitPoll{150};
  static constexpr std::chrono::seconds kPumpDeadline{10};
  /// How long the report of an unexpected exit waits for the daemon's last
  /// output to be read; a grandchild may keep the pipes open for ever.
  static constexpr std::chrono::seconds kLastWordsWait{2};

  NodeSupervisor(std::shared_ptr<platform::Processes> processes, std::shared_ptr<const platform::Clock> clock);
  ~NodeSupervisor();
  NodeSupervisor(const NodeSupervisor&) = delete;
  NodeSupervisor& operator=(const NodeSupervisor&) = delete;

  using Events = util::Broadcast<SidecarEvent>;
  std::unique_ptr<Events::Receiver> subscribe() { return events_.subscribe(); }

  /// One output line of the daemon, without its line end. Both pumps call it.
  void handle_daemon_line(std::string_view line);
  /// To the channel of the latest start first, then on the broadcast.
  void emit_sidecar_event(const SidecarEvent& event);
  /// The newest `n` lines, oldest first.
  std::vector<std::string> last_lines(std::size_t n);
  std::vector<std::string> recent_lines() { return last_lines(kRecentLines); }
  void set_failed(std::string message);
  SupervisorSnapshot supervisor_snapshot();

  /// Starts the daemon; its process id, or a message.
  std::expected<std::uint32_t, std::string> supervisor_start(DaemonLaunch launch);
  /// Stops the run: true when one was stopped, false when idle or already stopping.
  std::expected<bool, std::string> supervisor_stop(bool force);

  /// Developer hooks of the tests: poison a lock, or run something between
  /// creating a process and recording it.
  enum class LockName { State, Ring, Child, Address, Channel, Pumps };
  void poison_for_test(LockName lock);
  std::function<void()> after_spawn_for_test;

 private:
  struct Pump {
    std::thread thread;
    std::shared_future<void> done;
  };

  std::uint64_t now_ms() const;
  void pump_child_output(std::unique_ptr<platform::OutputStream> stream);
  /// `pumps_done`: the run's two pumps have read their streams to the end.
  void watch_child_exit(const std::vector<std::shared_future<void>>& pumps_done);
  std::expected<void, std::string> start_threads(std::unique_ptr<platform::OutputStream> out,
                                                 std::unique_ptr<platform::OutputStream> err);
  /// Ends the process tree of a daemon still held in the child slot.
  void kill_held_tree(bool terminate_leader_too);

  const std::shared_ptr<platform::Processes> processes_;
  const std::shared_ptr<const platform::Clock> clock_;
  Events events_{kBroadcastSlots};

  util::PoisonableMutex state_lock_;
  SupervisorStatus status_;
  util::PoisonableMutex ring_lock_;
  std::deque<std::string> ring_;
  util::PoisonableMutex child_lock_;
  std::unique_ptr<platform::ChildProcess> child_;
  util::PoisonableMutex address_lock_;
  std::optional<std::string> address_slot_;
  util::PoisonableMutex channel_lock_;
  EventChannel channel_slot_;
  util::PoisonableMutex pumps_lock_;
  std::vector<Pump> pumps_;
  std::shared_future<void> exit_reported_;  // the latest run's exit watcher has returned; under the pumps lock
  std::atomic<bool> stop_requested_{false};
};

/// The managed state holding the one supervisor of the program.
struct NodeSidecarState {
  std::shared_ptr<NodeSupervisor> supervisor;

  static NodeSidecarState create(std::shared_ptr<platform::Processes> processes,
                                 std::shared_ptr<const platform::Clock> clock);
};

}  // namespace velmora::node_sidecar
