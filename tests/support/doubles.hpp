#pragma once
// In-memory doubles of the platform seams, with failures on demand.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/services.hpp"
#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "platform/notifier.hpp"
#include "platform/opener.hpp"
#include "platform/process.hpp"

namespace velmora::testing {

/// A credential store in memory. `fail_with` makes every call fail that way
/// (a locked or unreachable store, a refused write) until cleared.
class MemoryCredentialStore final : public platform::CredentialStore {
 public:
  std::expected<std::optional<util::Secret>, platform::CredentialStoreError> get(std::string_view entry) override;
  std::expected<void, platform::CredentialStoreError> set(std::string_view entry, const util::Secret& text) override;
  std::expected<void, platform::CredentialStoreError> remove(std::string_view entry) override;

  void fail_with(std::optional<platform::CredentialStoreError> error);
  std::optional<std::string> peek(std::string_view entry) const;
  int calls() const { return calls_.load(); }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> entries_;
  std::optional<platform::CredentialStoreError> failure_;
  std::atomic<int> calls_{0};
};

/// Records every address; fails on demand.
class RecordingOpener final : public platform::Opener {
 public:
  std::expected<void, std::string> open_url(std::string_view url) override;
  std::vector<std::string> opened() const;
  void fail_with(std::optional<std::string> text);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
};

/// Records every notification it is asked for (failed ones too); fails with
/// a text or throws on demand.
class RecordingNotifier final : public platform::Notifier {
 public:
  struct Shown {
    std::string title;
    std::string body;
    bool operator==(const Shown&) const = default;
  };
  enum class Outcome { Show, Fail, Throw };

  std::expected<void, std::string> notify(std::string_view title, std::string_view body) override;
  std::vector<Shown> asked() const;
  /// How the next calls end; Fail answers `text`.
  void answer(Outcome outcome, std::string text = {});

 private:
  mutable std::mutex mutex_;
  std::vector<Shown> asked_;
  Outcome outcome_ = Outcome::Show;
  std::string failure_;
};

/// A clock that stands still until moved.
class ManualClock final : public platform::Clock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point(
                           std::chrono::seconds(1765650000)));
  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point steady_now() const override;
  void advance(std::chrono::milliseconds by);
  void set(std::chrono::system_clock::time_point at);

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point now_;
  std::chrono::steady_clock::time_point steady_;
};

/// A scripted child process: output lines, then an exit (or a hang until killed).
struct ScriptedChild {
  std::vector<std::string> stdout_chunks;
  std::vector<std::string> stderr_chunks;
  /// nullopt: runs until terminated or killed.
  std::optional<platform::ExitStatus> exit;
};

/// Starts scripted children, or fails to start (`fail_spawn`). Records requests.
class FakeProcesses final : public platform::Processes {
 public:
  std::expected<std::unique_ptr<platform::ChildProcess>, std::string> spawn(
      const platform::SpawnRequest& request) override;

  void script(ScriptedChild child);
  void fail_spawn(std::optional<std::string> text);
  std::vector<platform::SpawnRequest> requests() const;
  /// Children killed through terminate() or kill_tree().
  int kills() const { return kills_->load(); }

 private:
  mutable std::mutex mutex_;
  std::vector<platform::SpawnRequest> requests_;
  std::vector<ScriptedChild> scripts_;
  std::optional<std::string> spawn_failure_;
  std::shared_ptr<std::atomic<int>> kills_ = std::make_shared<std::atomic<int>>(0);
  std::uint32_t next_pid_ = 4242;
};

/// App services built by the real start-up over doubles, with a headless handle.
struct TestServices {
  std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<FakeProcesses> processes = std::make_shared<FakeProcesses>();
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  std::unique_ptr<app::AppServices> services;

  explicit TestServices(std::function<void(int)> on_exit = {});
};

}  // namespace velmora::testing
