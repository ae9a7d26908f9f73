#include "node_sidecar/supervisor.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <system_error>

#include "util/runtime.hpp"
#include "util/secret.hpp"
#include "util/text.hpp"

namespace velmora::node_sidecar {
namespace {

using util::Json;

constexpr std::string_view kStatePoisoned = "supervisor state lock poisoned";
constexpr std::size_t kReadBuffer = 8 * 1024;

// Lines the daemon prints when it cannot go on, lower-case.
constexpr std::array<std::string_view, 8> kFatalMarkers{
    "inference backend 'ollama' unavailable",
    "inference backend \"ollama\" unavailable",
    "wrong daemon_keystore_password",
    "no deployment found",
    "no models available to serve",
    "velmora needs node >=",
    "unhandled error",
    "fatal",
};

// The environment variables that would change how Node.js loads the daemon.
const std::vector<std::string> kRemovedNodeVariables{"NODE_OPTIONS", "NODE_COMPILE_CACHE", "NODE_PATH"};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

Json optional_json(const auto& value) { return value ? Json(*value) : Json(nullptr); }

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

/// How many bytes a character starting with `lead` has; 1 for ASCII and for
/// a byte that starts no character.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

}  // namespace

std::vector<std::string> OutputLines::feed(std::string_view bytes) {
  std::vector<std::string> out;
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\n');
    decode(bytes.substr(0, end), end != std::string_view::npos, out);
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
    take(out);
    continued_ = false;
  }
  return out;
}

std::vector<std::string> OutputLines::finish() {
  std::vector<std::string> out;
  // A character the stream ends in the middle of is as many bytes that are not UTF-8.
  decode({}, true, out);
  if (!pending_.empty()) take(out);
  continued_ = false;
  return out;
}

void OutputLines::decode(std::string_view bytes, bool line_ends, std::vector<std::string>& out) {
  // Decoding goes on from the held bytes exactly as if they had come together
  // with these, so the lines do not depend on how the reads split the stream.
  std::string joined;
  if (!partial_.empty()) {
    joined = std::move(partial_);
    joined.append(bytes);
    bytes = joined;
  }
  partial_.clear();
  std::size_t run = 0;  // the start of the valid bytes not yet copied into pending_
  std::size_t at = 0;
  auto copy_run = [&] {
    pending_.append(bytes.substr(run, at - run));
    run = at;
  };
  while (at < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[at]);
    std::size_t length = 1;
    bool valid = lead < 0x80;
    if (std::size_t needed = sequence_length(lead); needed > 1) {
      valid = util::decode_utf8(bytes.substr(at), length).has_value();
      if (!valid && !line_ends && bytes.size() - at < needed) {
        partial_.assign(bytes.substr(at));  // its other bytes may be in the next read
        break;
      }
    }
    // The bound counts the text handed on: a byte that is not UTF-8 there is
    // U+FFFD, three bytes. The cut goes before the character that crosses it.
    std::size_t decoded = valid ? length : kReplacement.size();
    if (pending_.size() + (at - run) + decoded > kMaxLine) {
      copy_run();
      take(out);
      continued_ = true;
    }
    if (!valid) {
      copy_run();
      pending_.append(kReplacement);
      run = at + length;
    }
    at += length;
  }
  copy_run();
}

/// Hands on the pending text as a line, without its line end (the line feed
/// never reaches the pending text, the carriage returns before it do).
void OutputLines::take(std::vector<std::string>& out) {
  while (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
  if (continued_ && pending_.empty()) return;
  out.push_back(std::move(pending_));
  pending_.clear();
}

std::string_view state_name(SupervisorState state) {
  switch (state) {
    case SupervisorState::Idle: return "idle";
    case SupervisorState::Starting: return "starting";
    case SupervisorState::Handshaking: return "handshaking";
    case SupervisorState::Ready: return "ready";
    case SupervisorState::Stopping: return "stopping";
    case SupervisorState::Crashed: return "crashed";
  }
  return "idle";
}

Json SupervisorSnapshot::to_json() const {
  Json out = Json::object();
  out["state"] = state_name(state);
  out["pid"] = optional_json(pid);
  out["startedAt"] = optional_json(started_at);
  out["readyAt"] = optional_json(ready_at);
  out["lastError"] = optional_json(last_error);
  out["address"] = optional_json(address);
  return out;
}

Json SidecarEvent::to_json() const {
  Json out = Json::object();
  switch (kind) {
    case Kind::Log:
      out["kind"] = "log";
      out["line"] = text;
      break;
    case Kind::Milestone:
      out["kind"] = "milestone";
      out["name"] = text;
      break;
    case Kind::Exited:
      out["kind"] = "exited";
      out["exitCode"] = optional_json(exit_code);
      break;
  }
  return out;
}

Milestone classify_line(std::string_view line) {
  std::string lower = ascii_lower(line);
  if (lower.find("handshake accepted by gateway") != std::string::npos) return Milestone::Ready;
  if (lower.find("registered") != std::string::npos) return Milestone::Handshaking;
  if (lower.find("registering") != std::string::npos || lower.find("funding") != std::string::npos) {
    return Milestone::Progress;
  }
  return Milestone::None;
}

bool is_fatal_line(std::string_view line) {
  std::string lower = ascii_lower(line);
  return std::any_of(kFatalMarkers.begin(), kFatalMarkers.end(),
                     [&](std::string_view marker) { return lower.find(marker) != std::string::npos; });
}

NodeSupervisor::NodeSupervisor(std::shared_ptr<platform::Processes> processes,
                               std::shared_ptr<const platform::Clock> clock)
    : processes_(std::move(processes)), clock_(std::move(clock)) {}

NodeSupervisor::~NodeSupervisor() {
  // Pump threads hold the supervisor, so whoever drops it last may be one of
  // them; the others have finished their work by then.
  for (Pump& pump : pumps_) {
    if (!pump.thread.joinable()) continue;
    if (pump.thread.get_id() == std::this_thread::get_id()) {
      pump.thread.detach();
    } else {
      pump.thread.join();
    }
  }
}

NodeSidecarState NodeSidecarState::create(std::shared_ptr<platform::Processes> processes,
                                          std::shared_ptr<const platform::Clock> clock) {
  return NodeSidecarState{std::make_shared<NodeSupervisor>(std::move(processes), std::move(clock))};
}

std::uint64_t NodeSupervisor::now_ms() const {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// --- Lines, events and the snapshot --------------------------------------------

void NodeSupervisor::handle_daemon_line(std::string_view line) {
  if (auto ring = ring_lock_.lock()) {
    if (ring_.size() >= kRingLines) ring_.pop_front();
    ring_.emplace_back(line);
  }
  Milestone kind = classify_line(line);
  emit_sidecar_event(SidecarEvent::log(std::string(line)));

  if (is_fatal_line(line)) {
    // The daemon is left alone: its exit, if it comes, is the watcher's to report.
    set_failed(join_lines(recent_lines()));
    return;
  }
  if (kind == Milestone::None) return;

  std::string_view name;
  {
    auto state = state_lock_.lock();
    if (!state || status_.state == SupervisorState::Idle || status_.state == SupervisorState::Crashed) return;
    switch (kind) {
      case Milestone::Progress:
        if (status_.phase != 0) return;
        status_.state = SupervisorState::Starting;
        status_.phase = 1;
        name = "progress";
        break;
      case Milestone::Handshaking:
        if (status_.phase > 1) return;
        status_.state = SupervisorState::Handshaking;
        status_.phase = 2;
        name = "handshaking";
        break;
      case Milestone::Ready: {
        if (status_.phase > 2) return;
        status_.phase = 3;
        status_.ready_at = now_ms();
        auto address = address_lock_.lock();
        status_.address = address ? address_slot_ : std::nullopt;
        status_.state = SupervisorState::Ready;
        name = "ready";
        break;
      }
      case Milestone::None:
        return;
    }
  }
  // After the state lock: a subscriber reading the snapshot sees the new state.
  emit_sidecar_event(SidecarEvent::milestone(std::string(name)));
}

void NodeSupervisor::emit_sidecar_event(const SidecarEvent& event) {
  if (auto channel = channel_lock_.lock()) {
    if (channel_slot_) runtime::guarded("node channel", [&] { (void)channel_slot_(event.to_json()); });
  }
  events_.send(event);
}

std::vector<std::string> NodeSupervisor::last_lines(std::size_t n) {
  std::vector<std::string> out;
  auto ring = ring_lock_.lock();
  if (!ring) return out;
  std::size_t count = std::min(n, ring_.size());
  out.assign(ring_.end() - static_cast<std::ptrdiff_t>(count), ring_.end());
  return out;
}

void NodeSupervisor::set_failed(std::string message) {
  auto state = state_lock_.lock();
  if (!state) return;
  status_.state = SupervisorState::Crashed;
  status_.last_error = std::move(message);
}

SupervisorSnapshot NodeSupervisor::supervisor_snapshot() {
  auto state = state_lock_.lock();
  if (!state) return SupervisorSnapshot{.last_error = std::string(kStatePoisoned)};
  return SupervisorSnapshot{status_.state,    status_.pid,        status_.started_at,
                            status_.ready_at, status_.last_error, status_.address};
}

void NodeSupervisor::poison_for_test(LockName lock) {
  switch (lock) {
    case LockName::State: state_lock_.poison(); break;
    case LockName::Ring: ring_lock_.poison(); break;
    case LockName::Child: child_lock_.poison(); break;
    case LockName::Address: address_lock_.poison(); break;
    case LockName::Channel: channel_lock_.poison(); break;
    case LockName::Pumps: pumps_lock_.poison(); break;
  }
}

// --- The process -------------------------------------------------------------------

std::expected<std::uint32_t, std::string> NodeSupervisor::supervisor_start(DaemonLaunch launch) {
  // The environment carries the node key and the keystore password. A start
  // that is refused (a run under way, a poisoned lock) must not hand them back
  // to the allocator in the clear either; on the spawn's road the map is
  // moved into the request first, which wipes its own copy.
  util::WipeOnExit wipe_launch_env(launch.environment);
  // A crashed run's daemon may still be running (a fatal line does not end it):
  // it goes first, so two daemons never share the key, the keystore and the ring.
  bool crashed = false;
  {
    auto state = state_lock_.lock();
    if (!state) return std::unexpected(std::string(kStatePoisoned));
    crashed = status_.state == SupervisorState::Crashed;
  }
  if (crashed) (void)supervisor_stop(false);

  {
    auto state = state_lock_.lock();
    if (!state) return std::unexpected(std::string(kStatePoisoned));
    if (status_.state != SupervisorState::Idle && status_.state != SupervisorState::Crashed) {
      return std::unexpected("the node sidecar is already " + std::string(state_name(status_.state)) +
                             " (stop it before starting again)");
    }
    status_.state = SupervisorState::Starting;
    status_.last_error.reset();
    status_.pid.reset();
  }

  platform::SpawnRequest request;
  request.program = launch.runtime;
  request.args = {launch.bundle.string()};
  request.set_env = std::move(launch.environment);
  request.unset_env = kRemovedNodeVariables;
  request.working_dir = launch.working_dir;
  // The environment carries the node key and the keystore password: once the
  // spawn has handed it to the daemon, it is wiped.
  auto spawned = [&] {
    util::WipeOnExit wipe_env(request.set_env);
    return processes_->spawn(request);
  }();
  if (!spawned) {
    std::string message = "failed to launch node daemon (" + launch.runtime.string() + " " + launch.bundle.string() +
                          "): " + spawned.error();
    if (auto state = state_lock_.lock(); state && status_.state == SupervisorState::Starting && !status_.pid) {
      status_ = SupervisorStatus{};
    }
    return std::unexpected(std::move(message));
  }
  std::unique_ptr<platform::ChildProcess> child = std::move(*spawned);
  if (after_spawn_for_test) after_spawn_for_test();

  std::uint32_t pid = child->pid();
  auto out = child->take_stdout();
  auto err = child->take_stderr();
  {
    auto state = state_lock_.lock();
    if (!state) {
      child->kill_tree();
      return std::unexpected(std::string(kStatePoisoned));
    }
    if (status_.state != SupervisorState::Starting || status_.pid) {
      state->unlock();
      child->kill_tree();
      return std::unexpected(std::string("node launch aborted - the sidecar was stopped or replaced while starting"));
    }
    status_.started_at = now_ms();
    status_.ready_at.reset();
    status_.last_error.reset();
    status_.address.reset();
    status_.pid = pid;
    status_.state = SupervisorState::Starting;
    status_.phase = 0;
    auto held = child_lock_.lock();
    if (!held) {
      state->unlock();
      child->kill_tree();
      return std::unexpected(std::string("supervisor child lock poisoned"));
    }
    // An earlier run's process object, if still here, is released without being ended.
    child_ = std::move(child);
    held->unlock();
    stop_requested_ = false;
  }

  {
    auto channel = channel_lock_.lock();
    if (!channel) return std::unexpected(std::string("supervisor channel lock poisoned"));
    channel_slot_ = std::move(launch.channel);
  }
  {
    auto address = address_lock_.lock();
    if (!address) return std::unexpected(std::string("supervisor address lock poisoned"));
    address_slot_ = std::move(launch.node_address);
  }
  if (auto started = start_threads(std::move(out), std::move(err)); !started) {
    // Without its readers or its watcher nobody would see the daemon: it goes,
    // and with no watcher to report its end the record goes back to idle here,
    // as after a failed spawn, or every later start would be refused.
    kill_held_tree(true);
    if (auto state = state_lock_.lock(); state && status_.pid == pid) status_ = SupervisorStatus{};
    return std::unexpected(started.error());
  }
  return pid;
}

std::expected<void, std::string> NodeSupervisor::start_threads(std::unique_ptr<platform::OutputStream> out,
                                                               std::unique_ptr<platform::OutputStream> err) {
  auto self = shared_from_this();
  std::vector<std::shared_future<void>> pumps_done;
  try {
    for (auto* stream : {&out, &err}) {
      auto pumps = pumps_lock_.lock();
      if (!pumps) return std::unexpected(std::string("supervisor pumps lock poisoned"));
      std::promise<void> finished;
      std::shared_future<void> done = finished.get_future().share();
      std::thread thread([self, s = std::move(*stream), finished = std::move(finished)]() mutable {
        runtime::guarded("node output pump", [&] { self->pump_child_output(std::move(s)); });
        finished.set_value();
      });
      pumps_done.push_back(done);
      pumps_.push_back(Pump{std::move(thread), std::move(done)});
    }
    // A stop waits for this report, so that a run it ends has sent its exited
    // event before the state turns idle, as the console's Stop expects.
    std::promise<void> reported;
    {
      auto pumps = pumps_lock_.lock();
      if (!pumps) return std::unexpected(std::string("supervisor pumps lock poisoned"));
      exit_reported_ = reported.get_future().share();
    }
    std::thread([self, pumps_done = std::move(pumps_done), reported = std::move(reported)]() mutable {
      runtime::guarded("node exit watcher", [&] { self->watch_child_exit(pumps_done); });
      reported.set_value();
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("cannot start the node daemon's output readers: ") + e.what());
  }
  return {};
}

void NodeSupervisor::pump_child_output(std::unique_ptr<platform::OutputStream> stream) {
  std::array<char, kReadBuffer> buffer;
  OutputLines lines;
  if (stream) {
    for (;;) {
      auto n = stream->read(buffer);
      if (!n || *n == 0) break;
      for (const std::string& line : lines.feed({buffer.data(), *n})) handle_daemon_line(line);
    }
    // A last line without a line end still counts.
    for (const std::string& line : lines.finish()) handle_daemon_line(line);
    stream.reset();  // closes the pipe: the daemon's further writes fail rather than block
  }
}

void NodeSupervisor::watch_child_exit(const std::vector<std::shared_future<void>>& pumps_done) {
  for (;;) {
    std::optional<platform::ExitStatus> exited;
    {
      auto held = child_lock_.try_lock();
      if (held) {
        if (!child_) return;  // another watcher already reported this process
        auto status = child_->try_wait();
        if (status && *status) {
          exited = **status;
          child_.reset();
        }
      }
    }
    if (exited) {
      std::optional<std::int32_t> code;
      if (exited->code) code = static_cast<std::int32_t>(*exited->code);
      if (!stop_requested_) {
        // A daemon that prints why and exits at once may be gone before its
        // last lines have been read from the pipes: the report waits for the
        // pumps to reach the end, briefly, since a grandchild may hold a pipe open.
        auto deadline = std::chrono::steady_clock::now() + kLastWordsWait;
        for (const auto& done : pumps_done) done.wait_until(deadline);
      }
      emit_sidecar_event(SidecarEvent::exited(code));
      if (!stop_requested_) {
        std::string lines = join_lines(recent_lines());
        set_failed(!lines.empty() ? lines
                                  : "daemon exited unexpectedly (code " +
                                        (code ? "Some(" + std::to_string(*code) + ")" : std::string("None")) + ")");
      }
      return;
    }
    std::this_thread::sleep_for(kExitPoll);
  }
}

void NodeSupervisor::kill_held_tree(bool terminate_leader_too) {
  auto held = child_lock_.lock();
  if (!held || !child_) return;
  // The group goes while the leader is still held: once the watcher has reaped
  // it, its number may belong to another process, and grandchildren would outlive the stop.
  child_->kill_tree();
  if (terminate_leader_too) child_->terminate();
}

std::expected<bool, std::string> NodeSupervisor::supervisor_stop(bool force) {
  {
    auto state = state_lock_.lock();
    if (!state) return std::unexpected(std::string(kStatePoisoned));
    if (status_.state == SupervisorState::Idle || status_.state == SupervisorState::Stopping) return false;
    status_.state = SupervisorState::Stopping;
  }
  stop_requested_ = true;

  // Without force the leader is ended directly, with its group; forced, the
  // tree kill alone. Either way only a process still held is signalled.
  kill_held_tree(!force);

  std::vector<Pump> pumps;
  std::shared_future<void> exit_reported;
  if (auto held = pumps_lock_.lock()) {
    pumps.swap(pumps_);
    exit_reported = exit_reported_;
  }
  auto deadline = std::chrono::steady_clock::now() + kPumpDeadline;
  for (Pump& pump : pumps) {
    if (pump.done.wait_until(deadline) == std::future_status::ready) {
      pump.thread.join();
    } else {
      pump.thread.detach();  // it ends on its own; nobody waits for it any more
    }
  }
  // The watcher sees the exit at its next poll; its exited event goes out
  // before the run is recorded idle, within the same deadline.
  if (exit_reported.valid()) exit_reported.wait_until(deadline);

  auto state = state_lock_.lock();
  if (!state) return std::unexpected(std::string(kStatePoisoned));
  status_ = SupervisorStatus{};
  return true;
}

}  // namespace velmora::node_sidecar
