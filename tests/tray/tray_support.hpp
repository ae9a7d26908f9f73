#pragma once
// Sinks that record what the tray's tasks hand on: diagnostic lines and
// dispatched alert lists, with waits for a number of them.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <ostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/services.hpp"
#include "doubles.hpp"
#include "platform/tray.hpp"
#include "tray/alerts.hpp"

namespace velmora::tray {

// Readable failures.
inline void PrintTo(const AlertCandidate& c, std::ostream* out) {
  *out << "{" << c.title << " | " << c.body << " | " << c.rule << "}";
}
inline void PrintTo(const AlertRecord& r, std::ostream* out) {
  *out << "{" << r.ts << " | " << r.title << " | " << r.body << " | " << r.rule << "}";
}

}  // namespace velmora::tray

namespace velmora::testing {

/// What the network rules raise while the gateway cannot be reached.
inline const tray::AlertCandidate kUnreachable{
    "Gateway unreachable", "Velmora gateway could not be reached; network alerts pause until it responds again.",
    tray::kRuleGatewayUnreachable};

/// Lines written to a `LineSink`. Shared, so a task that outlives the test's
/// scope still writes into live memory.
class LineRecord {
 public:
  static std::shared_ptr<LineRecord> make() { return std::make_shared<LineRecord>(); }
  static tray::LineSink sink(const std::shared_ptr<LineRecord>& record) {
    return [record](std::string_view line) {
      std::lock_guard lock(record->mutex_);
      record->lines_.emplace_back(line);
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

/// Services for the real start-up that, as in the program, the tray's tasks
/// hold for the rest of the run: never destroyed, and kept reachable from
/// here so that a leak check at exit does not count them as lost.
inline TestServices& lasting_services(std::function<void(int)> on_exit = {}) {
  static std::mutex mutex;
  static auto* held = new std::vector<std::unique_ptr<TestServices>>();
  std::lock_guard lock(mutex);
  held->push_back(std::make_unique<TestServices>(std::move(on_exit)));
  return *held->back();
}

/// Every list handed to an `AlertSink`, in order. With `hold_at` n, the n-th
/// dispatch does not return until `release()`: a poller cannot start its
/// next cycle meanwhile, so a test reads a settled state.
class DispatchRecord {
 public:
  explicit DispatchRecord(std::size_t hold_at = 0) : hold_at_(hold_at) {}

  static tray::AlertSink sink(const std::shared_ptr<DispatchRecord>& record) {
    return [record](std::vector<tray::AlertCandidate> candidates) { record->add(std::move(candidates)); };
  }

  /// Waits (at most 20 s) until `n` lists have arrived; returns all so far.
  std::vector<std::vector<tray::AlertCandidate>> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return lists_.size() >= n; });
    return lists_;
  }
  /// The candidates of every list so far, in order.
  std::vector<tray::AlertCandidate> wait_for_candidates(std::size_t n) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return candidate_count() >= n; });
    std::vector<tray::AlertCandidate> all;
    for (const auto& list : lists_) all.insert(all.end(), list.begin(), list.end());
    return all;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    arrived_.notify_all();
  }

 private:
  void add(std::vector<tray::AlertCandidate> candidates) {
    std::unique_lock lock(mutex_);
    lists_.push_back(std::move(candidates));
    arrived_.notify_all();
    if (lists_.size() == hold_at_) arrived_.wait(lock, [&] { return released_; });
  }
  std::size_t candidate_count() const {
    std::size_t n = 0;
    for (const auto& list : lists_) n += list.size();
    return n;
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::vector<tray::AlertCandidate>> lists_;
  std::size_t hold_at_;
  bool released_ = false;
};

/// A tray that keeps the menu in memory: each entry's text and enabled
/// flag, and whether every update ran on the main thread.
class FakeTray final : public platform::TrayFacility, public std::enable_shared_from_this<FakeTray> {
 public:
  explicit FakeTray(std::shared_ptr<app::AppHandle> handle, std::optional<std::string> failure = std::nullopt)
      : handle_(std::move(handle)), failure_(std::move(failure)) {}

  struct Entry {
    platform::TrayMenuEntry entry;
    int updates = 0;
    bool off_main_thread = false;
  };

  std::expected<std::vector<std::shared_ptr<platform::TrayMenuItem>>, std::string> create(
      platform::TrayIconSpec spec) override {
    if (failure_) return std::unexpected(*failure_);
    std::lock_guard lock(mutex_);
    id_ = spec.id;
    image_bytes_ = spec.image_rgba.size();
    image_size_ = spec.image_size;
    click_ = std::move(spec.on_menu_event);
    std::vector<std::shared_ptr<platform::TrayMenuItem>> items;
    for (auto& entry : spec.entries) {
      entries_.push_back({entry});
      items.push_back(entry.separator ? nullptr : std::make_shared<Item>(shared_from_this(), entries_.size() - 1));
    }
    return items;
  }

  std::vector<Entry> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  /// The entry with this id (its copy).
  Entry entry(std::string_view id) const {
    std::lock_guard lock(mutex_);
    for (const Entry& e : entries_) {
      if (e.entry.id == id) return e;
    }
    return {};
  }
  std::string id() const { return id_; }
  std::size_t image_bytes() const { return image_bytes_; }
  int image_size() const { return image_size_; }
  /// Clicks an entry as the desktop would: on the main thread.
  void click(std::string_view id) {
    std::string copy(id);
    std::promise<void> done;
    auto finished = done.get_future();
    handle_->post_to_main([this, copy, done = std::move(done)]() mutable {
      click_(copy);
      done.set_value();
    });
    finished.wait();
  }
  /// Waits (at most 20 s) until the entry has seen `n` updates.
  Entry wait_for_updates(std::string_view id, int n) {
    for (int i = 0; i < 400 && entry(id).updates < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return entry(id);
  }

 private:
  class Item final : public platform::TrayMenuItem {
   public:
    // The menu outlives the test that built it, as the tray's tasks do.
    Item(std::shared_ptr<FakeTray> tray, std::size_t index) : tray_(std::move(tray)), index_(index) {}
    std::expected<void, std::string> set_text(std::string_view text) override {
      return tray_->update(index_, [&](platform::TrayMenuEntry& e) { e.text = text; });
    }
    std::expected<void, std::string> set_enabled(bool enabled) override {
      return tray_->update(index_, [&](platform::TrayMenuEntry& e) { e.enabled = enabled; });
    }

   private:
    std::shared_ptr<FakeTray> tray_;
    std::size_t index_;
  };

  std::expected<void, std::string> update(std::size_t index, const std::function<void(platform::TrayMenuEntry&)>& edit) {
    std::lock_guard lock(mutex_);
    Entry& e = entries_[index];
    edit(e.entry);
    ++e.updates;
    if (!handle_->on_main_thread()) e.off_main_thread = true;
    return {};
  }

  std::shared_ptr<app::AppHandle> handle_;
  std::optional<std::string> failure_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::string id_;
  std::size_t image_bytes_ = 0;
  int image_size_ = 0;
  std::function<void(std::string_view)> click_;
};

}  // namespace velmora::testing
