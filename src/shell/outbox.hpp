#pragma once
// What one page is waiting for from the native side: channel deliveries and
// the replies to its calls, handed over in as few page calls as possible.
//
// Deliveries come from any thread and are queued; the first of a main-loop
// turn posts one flush, which hands the page everything queued so far as one
// script (`window.__velmoraIpc.pushBatch`). While deliveries keep coming, the
// page gets at most a few such calls per frame interval: every page call is a
// message the web process handles ahead of its rendering, so a flood of small
// calls (a stream read in many small pieces) would keep it from painting at
// all. The first deliveries after a quiet interval still go out at once. A long
// backlog goes out a slice per call, so the page can paint in between.
// Replies travel through the same queue and are never held back for the
// interval: a reply is answered only after every delivery queued before it
// has been handed to the page, so a channel message sent before a reply
// always arrives first.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/main_queue.hpp"
#include "util/json.hpp"

namespace velmora::shell {

class PageOutbox : public std::enable_shared_from_this<PageOutbox> {
 public:
  /// Runs one script in the page; called on the loop thread only.
  using PageCall = std::move_only_function<void(const std::string& script)>;

  /// The most script text handed to the page in one turn; the rest waits for
  /// the next turn. A single delivery larger than this still goes, alone.
  static constexpr std::size_t kMaxScriptBytes = 256 * 1024;
  /// At most `kCallsPerInterval` page calls that carry only deliveries within
  /// any `kMinInterval`: a stream's first events are not held back, a flood is.
  static constexpr std::chrono::milliseconds kMinInterval{16};
  static constexpr std::size_t kCallsPerInterval = 2;
  /// A batch script is head + JSON array of [channel id, delivery] pairs + tail.
  /// A page without the batch entry gets one `push` per pair.
  static constexpr std::string_view kScriptHead =
      "(function(b){var i=window.__velmoraIpc;if(!i)return;if(i.pushBatch){i.pushBatch(b);return}"
      "for(var k=0;k<b.length;k++){try{i.push(b[k][0],b[k][1])}catch(e){console.error(e)}}})(";
  static constexpr std::string_view kScriptTail = ")";

  static std::shared_ptr<PageOutbox> create(std::shared_ptr<MainQueue> main, PageCall call,
                                            std::size_t max_script_bytes = kMaxScriptBytes,
                                            std::chrono::milliseconds min_interval = kMinInterval);
  PageOutbox(const PageOutbox&) = delete;
  PageOutbox& operator=(const PageOutbox&) = delete;

  /// Any thread. `delivery` is {index, message} or {index, end: true}.
  void push(std::uint32_t channel_id, const util::Json& delivery);
  /// Any thread: `answer` runs on the loop thread once every delivery queued
  /// before it has been handed to the page.
  void reply(std::move_only_function<void()> answer);
  /// Loop thread: the page is gone. Queued and later deliveries are dropped;
  /// replies still run.
  void close();
  /// Page calls made so far.
  std::uint64_t page_calls() const { return page_calls_.load(std::memory_order_relaxed); }

 private:
  /// One queued item: a delivery's JSON text "[id,delivery]", or an answer.
  struct Entry {
    std::string delivery;
    std::move_only_function<void()> answer;
  };

  PageOutbox(std::shared_ptr<MainQueue> main, PageCall call, std::size_t max_script_bytes,
             std::chrono::milliseconds min_interval);
  void enqueue(Entry entry);
  /// Under the lock: a flush for the deliveries queued, now or when the interval ends.
  void schedule_paced_locked();
  void flush(bool timed);
  void hand_over(std::string& batch);

  const std::shared_ptr<MainQueue> main_;
  const std::size_t max_script_bytes_;
  const std::chrono::milliseconds min_interval_;
  PageCall call_;  // loop thread only
  std::atomic<std::uint64_t> page_calls_{0};
  std::mutex mutex_;
  std::deque<Entry> queue_;
  bool posted_ = false;  // a flush waits on the main queue
  bool timed_ = false;   // a flush waits for the interval to end
  bool closed_ = false;
  // When the last kCallsPerInterval page calls were made, oldest at `next_call_`.
  std::array<std::chrono::steady_clock::time_point, kCallsPerInterval> calls_{};
  std::size_t next_call_ = 0;
};

}  // namespace velmora::shell
