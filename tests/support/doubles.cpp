/*
 * Implements the doubles declared in doubles.hpp: an in-memory credential store that applies the
 * real stores' name and text checks, an opener and a notifier that record what they are asked, a
 * clock moved by hand, scripted child processes, and TestServices, which runs the real start-up
 * over these doubles. Each double guards its state with its own mutex, so tests may call it from
 * several threads. fail_with, answer and fail_spawn switch a double into failing until it is
 * switched back. FakeProcesses hands out scripted children in the order script() queued them. Each
 * child shares a ChildState with its two streams, so a stream whose chunks are used up blocks
 * until the child exits or is ended.
 */
#include "doubles.hpp"

#include <condition_variable>
#include <cstring>
#include <deque>

#include "platform/credential_limits.hpp"
#include <stdexcept>

namespace velmora::testing {

using platform::CredentialStoreError;

// The memory store refuses what the real bodies refuse, with the same texts,
// so code tested against it meets the limits it will meet in use.

std::expected<std::optional<util::Secret>, CredentialStoreError> MemoryCredentialStore::get(std::string_view entry) {
  // Counted before the lock and before any check, so calls that fail or are refused count too; the
  // counter is atomic and needs no lock.
  ++calls_;
  std::lock_guard lock(mutex_);
  // An injected failure wins over validation: even an invalid name gets the injected error back.
  if (failure_) return std::unexpected(*failure_);
  if (auto error = platform::check_entry_name(entry)) return std::unexpected(*error);
  auto it = entries_.find(entry);
  // An absent entry is a success holding nothing, which is what AnAbsentEntryIsNothingNotAnError
  // expects of both bodies.
  if (it == entries_.end()) return std::optional<util::Secret>{};
  return std::optional<util::Secret>(util::Secret(it->second));
}

std::expected<void, CredentialStoreError> MemoryCredentialStore::set(std::string_view entry, const util::Secret& text) {
  ++calls_;
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  // The name is checked before the text, so a call with both a bad name and a bad text reports the
  // name's error.
  if (auto error = platform::check_entry_name(entry)) return std::unexpected(*error);
  if (auto error = platform::check_entry_text(text.view())) return std::unexpected(*error);
  // Replaces any earlier value, so a shorter second value leaves no tail of the first.
  entries_.insert_or_assign(std::string(entry), std::string(text.view()));
  return {};
}

std::expected<void, CredentialStoreError> MemoryCredentialStore::remove(std::string_view entry) {
  ++calls_;
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  if (auto error = platform::check_entry_name(entry)) return std::unexpected(*error);
  // A name that was never stored still succeeds, as removing an absent entry does in the real
  // store.
  if (auto it = entries_.find(entry); it != entries_.end()) entries_.erase(it);
  return {};
}

// Passing nullopt clears the failure and restores normal behaviour.
void MemoryCredentialStore::fail_with(std::optional<CredentialStoreError> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

// Reads straight from the map: it is not counted in calls(), ignores an injected failure and skips
// the name check, so a test can look at the contents while the store is made to fail.
std::optional<std::string> MemoryCredentialStore::peek(std::string_view entry) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(entry);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::expected<void, std::string> RecordingOpener::open_url(std::string_view url) {
  std::lock_guard lock(mutex_);
  // A failed call is not recorded: opened() lists only the addresses that succeeded.
  if (failure_) return std::unexpected(*failure_);
  opened_.emplace_back(url);
  return {};
}

std::vector<std::string> RecordingOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void RecordingOpener::fail_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

std::expected<void, std::string> RecordingNotifier::notify(std::string_view title, std::string_view body) {
  std::lock_guard lock(mutex_);
  // Recorded before the outcome is chosen, so Fail and Throw calls also appear in asked(); on
  // Throw the lock_guard releases the mutex as the exception unwinds.
  asked_.push_back(Shown{std::string(title), std::string(body)});
  switch (outcome_) {
    case Outcome::Show: return {};
    case Outcome::Fail: return std::unexpected(failure_);
    case Outcome::Throw: throw std::runtime_error("notification server vanished");
  }
  // Reached only for a value outside the three enumerators.
  return {};
}

std::vector<RecordingNotifier::Shown> RecordingNotifier::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

void RecordingNotifier::answer(Outcome outcome, std::string text) {
  std::lock_guard lock(mutex_);
  outcome_ = outcome;
  // The text is kept whatever the outcome, but only Fail returns it.
  failure_ = std::move(text);
}

ManualClock::ManualClock(std::chrono::system_clock::time_point start)
    : now_(start), steady_(std::chrono::steady_clock::time_point(std::chrono::hours(1000))) {}

std::chrono::system_clock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::chrono::steady_clock::time_point ManualClock::steady_now() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

void ManualClock::advance(std::chrono::milliseconds by) {
  std::lock_guard lock(mutex_);
  // Both readings move together, so a duration measured on the steady clock matches the advance.
  now_ += by;
  steady_ += by;
}

void ManualClock::set(std::chrono::system_clock::time_point at) {
  std::lock_guard lock(mutex_);
  // Only the wall clock jumps; the steady reading is left alone, so steady durations are
  // unaffected by set.
  now_ = at;
}

namespace {

/// What a scripted child and its two streams share.
struct ChildState {
  std::mutex mutex;
  std::condition_variable changed;
  // Set when the child is ended through terminate, kill_tree or destruction; together with exit it
  // releases readers blocked in read.
  bool killed = false;
  std::optional<platform::ExitStatus> exit;
};

class ScriptedStream final : public platform::OutputStream {
 public:
  ScriptedStream(std::shared_ptr<ChildState> state, std::vector<std::string> chunks)
      : state_(std::move(state)), chunks_(chunks.begin(), chunks.end()) {}

  // Hands out chunks in order, splitting one that is larger than the buffer: with a 4-byte buffer,
  // "abcdef" comes out as "abcd" and then "ef".
  std::expected<std::size_t, std::string> read(std::span<char> buffer) override {
    if (!chunks_.empty()) {
      std::string& front = chunks_.front();
      std::size_t n = std::min(buffer.size(), front.size());
      std::memcpy(buffer.data(), front.data(), n);
      front.erase(0, n);
      if (front.empty()) chunks_.pop_front();
      return n;
    }
    // Output is over: the stream ends when the child has exited or is killed.
    std::unique_lock lock(state_->mutex);
    // A child scripted with an exit returns 0 here at once; one scripted without an exit blocks
    // until it is terminated, killed or destroyed.
    state_->changed.wait(lock, [&] { return state_->killed || state_->exit.has_value(); });
    return 0;
  }

 private:
  std::shared_ptr<ChildState> state_;
  std::deque<std::string> chunks_;
};

class ScriptedProcess final : public platform::ChildProcess {
 public:
  ScriptedProcess(std::uint32_t pid, ScriptedChild script, std::shared_ptr<std::atomic<int>> kills)
      : pid_(pid), state_(std::make_shared<ChildState>()), kills_(std::move(kills)) {
    // The scripted exit is in place from the start, so try_wait reports it on its first call, even
    // before the output has been read.
    state_->exit = script.exit;
    out_ = std::make_unique<ScriptedStream>(state_, std::move(script.stdout_chunks));
    err_ = std::make_unique<ScriptedStream>(state_, std::move(script.stderr_chunks));
  }
  // Ending with nullopt wakes any blocked reader but neither counts a kill nor sets an exit.
  ~ScriptedProcess() override { end(std::nullopt); }

  std::uint32_t pid() const override { return pid_; }
  std::unique_ptr<platform::OutputStream> take_stdout() override { return std::move(out_); }
  std::unique_ptr<platform::OutputStream> take_stderr() override { return std::move(err_); }
  std::expected<std::optional<platform::ExitStatus>, std::string> try_wait() override {
    std::lock_guard lock(state_->mutex);
    // Like the real body: once reaped, the same status again.
    if (!state_->exit) return std::optional<platform::ExitStatus>{};
    reaped_ = true;
    return state_->exit;
  }
  // Both ways of ending record the same status and add one to the shared kill count.
  void terminate() override { end(platform::ExitStatus{std::nullopt, 9}); }
  void kill_tree() override { end(platform::ExitStatus{std::nullopt, 9}); }

 private:
  void end(std::optional<platform::ExitStatus> status) {
    std::lock_guard lock(state_->mutex);
    // Once the child is ended or reaped, later calls change nothing and are not counted as kills.
    if (state_->killed || reaped_) return;
    state_->killed = true;
    if (status) {
      ++*kills_;
      // A scripted exit that try_wait has not yet reported stays as it was; the kill still counts.
      if (!state_->exit) state_->exit = status;
    }
    // Wakes every stream blocked in read, so its reader sees the end of the output.
    state_->changed.notify_all();
  }

  std::uint32_t pid_;
  std::shared_ptr<ChildState> state_;
  std::shared_ptr<std::atomic<int>> kills_;
  std::unique_ptr<platform::OutputStream> out_, err_;
  bool reaped_ = false;
};

}  // namespace

std::expected<std::unique_ptr<platform::ChildProcess>, std::string> FakeProcesses::spawn(
    const platform::SpawnRequest& request) {
  std::lock_guard lock(mutex_);
  // Recorded before the failure check, so requests() also lists spawns that failed.
  requests_.push_back(request);
  if (spawn_failure_) return std::unexpected(*spawn_failure_);
  ScriptedChild script;
  // With no script queued, the child gets a default script: no output and no exit, so it runs
  // until it is ended.
  if (!scripts_.empty()) {
    script = std::move(scripts_.front());
    scripts_.erase(scripts_.begin());
  }
  // Pids count up from 4242; each child holds the shared counter, so kills() still counts children
  // that have already been destroyed.
  return std::make_unique<ScriptedProcess>(next_pid_++, std::move(script), kills_);
}

void FakeProcesses::script(ScriptedChild child) {
  std::lock_guard lock(mutex_);
  scripts_.push_back(std::move(child));
}

void FakeProcesses::fail_spawn(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  spawn_failure_ = std::move(text);
}

std::vector<platform::SpawnRequest> FakeProcesses::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

TestServices::TestServices(std::function<void(int)> on_exit) {
  // The services get the same shared doubles as this struct's members, so a test drives and
  // inspects them through those members; a failed start throws with the error text.
  auto started = app::start_services(app::PlatformSeams{credentials, processes, opener, clock, notifier},
                                     app::make_headless_handle(std::move(on_exit)));
  if (!started) throw std::runtime_error(started.error().text);
  services = std::move(*started);
}

}  // namespace velmora::testing
