/*
 * Buffers a page's channel deliveries and reply callbacks from any thread and hands them to the
 * page on the loop thread. push and reply add entries to one ordered queue; enqueue then either
 * posts an immediate flush or asks schedule_paced_locked for one. The pacer checks a ring of
 * recent page-call times and posts a flush at once or a timer for when the oldest call ages out.
 * flush takes a size-limited slice under the lock, then, outside it, joins consecutive deliveries
 * into scripts and runs each answer after the script before it. close drops deliveries and the
 * page callback but keeps answers.
 */
#include "shell/outbox.hpp"

#include <vector>

#include "util/runtime.hpp"

namespace velmora::shell {

std::shared_ptr<PageOutbox> PageOutbox::create(std::shared_ptr<MainQueue> main, PageCall call,
                                               std::size_t max_script_bytes,
                                               std::chrono::milliseconds min_interval) {
  return std::shared_ptr<PageOutbox>(
      new PageOutbox(std::move(main), std::move(call), max_script_bytes, min_interval));
}

PageOutbox::PageOutbox(std::shared_ptr<MainQueue> main, PageCall call, std::size_t max_script_bytes,
                       std::chrono::milliseconds min_interval)
    : main_(std::move(main)),
      max_script_bytes_(max_script_bytes),
      min_interval_(min_interval),
      call_(std::move(call)) {}

void PageOutbox::push(std::uint32_t channel_id, const util::Json& delivery) {
  {
    std::lock_guard lock(mutex_);
    // This early check only saves building text after close; enqueue checks closed_ again under
    // the lock.
    if (closed_) return;
  }
  // The text is made on the sender's thread, outside the lock.
  std::string text = "[" + std::to_string(channel_id) + "," + util::json_text(delivery) + "]";
  enqueue(Entry{std::move(text), nullptr});
}

void PageOutbox::reply(std::move_only_function<void()> answer) { enqueue(Entry{{}, std::move(answer)}); }

void PageOutbox::enqueue(Entry entry) {
  std::lock_guard lock(mutex_);
  // After close, deliveries are dropped but answers are still queued, so every reply still runs.
  if (closed_ && !entry.answer) return;
  const bool answer = static_cast<bool>(entry.answer);
  queue_.push_back(std::move(entry));
  if (!answer) {
    schedule_paced_locked();
    return;
  }
  // A reply waits for no interval: it takes the deliveries before it along.
  if (posted_) return;
  posted_ = true;
  // A reply always gets a posted flush, even while a timed one waits; that flush also carries the
  // deliveries queued before it.
  main_->post([self = shared_from_this()] { self->flush(false); });
}

void PageOutbox::schedule_paced_locked() {
  // At most one flush of each kind is pending; a flush already waiting will pick up this delivery.
  if (posted_ || timed_) return;
  // calls_ is a ring of the last page-call times with the oldest at next_call_. With the calls at
  // 0 ms and 5 ms and a 16 ms interval, due is 16 ms, so a push at 8 ms waits 8 ms.
  // Zero-initialised entries give a due time in the past, so the first calls go out at once.
  const auto due = calls_[next_call_] + min_interval_;
  const auto now = std::chrono::steady_clock::now();
  if (now >= due) {
    posted_ = true;
    main_->post([self = shared_from_this()] { self->flush(false); });
    return;
  }
  timed_ = true;
  // Rounded up: a timer that fires early would only wait again.
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - now);
  main_->post_after(wait, [self = shared_from_this()] { self->flush(true); });
}

void PageOutbox::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    std::erase_if(queue_, [](const Entry& e) { return !e.answer; });
  }
  call_ = nullptr;
}

void PageOutbox::flush(bool timed) {
  // Take this turn's slice: everything queued, up to the script budget. What
  // is left stays at the front, ahead of anything queued meanwhile.
  std::vector<Entry> turn;
  {
    std::lock_guard lock(mutex_);
    (timed ? timed_ : posted_) = false;
    std::size_t used = 0;
    bool in_batch = false;
    while (!queue_.empty()) {
      Entry& next = queue_.front();
      if (!next.answer) {
        // The first delivery of a run pays for the head, the "[" and "]" brackets and the tail;
        // each later one pays its text plus a comma. An answer ends the run, because hand_over
        // closes the script before the answer runs.
        std::size_t cost = next.delivery.size() + (in_batch ? 1 : kScriptHead.size() + 2 + kScriptTail.size());
        // used > 0 lets the first delivery go even when it alone exceeds the budget, so an
        // oversized delivery cannot block the queue.
        if (used > 0 && used + cost > max_script_bytes_) break;
        used += cost;
        in_batch = true;
      } else {
        in_batch = false;
      }
      turn.push_back(std::move(next));
      queue_.pop_front();
    }
    // Only turns that carried deliveries take a slot in the ring; answer-only turns are not paced.
    if (used > 0) {
      calls_[next_call_] = std::chrono::steady_clock::now();
      next_call_ = (next_call_ + 1) % calls_.size();
    }
    // The rest of a backlog follows after the interval, the page having painted.
    if (!queue_.empty()) schedule_paced_locked();
  }

  std::string batch;
  for (auto& entry : turn) {
    if (entry.answer) {
      // Deliveries gathered so far go out before the answer runs, so the page sees them first.
      hand_over(batch);
      runtime::guarded("page reply", [&] { entry.answer(); });
      entry.answer = nullptr;
      continue;
    }
    batch += batch.empty() ? "[" : ",";
    batch += entry.delivery;
    // Swapping with an empty string frees the delivery's buffer now rather than when the turn
    // ends.
    std::string().swap(entry.delivery);
  }
  hand_over(batch);
}

void PageOutbox::hand_over(std::string& batch) {
  if (batch.empty()) return;
  // call_ is null after close; the batch is discarded but still cleared.
  if (call_) {
    std::string script;
    // The reserved size is the head, the batch, the closing "]" and the tail.
    script.reserve(kScriptHead.size() + batch.size() + 1 + kScriptTail.size());
    script.append(kScriptHead).append(batch).append("]").append(kScriptTail);
    page_calls_.fetch_add(1, std::memory_order_relaxed);
    runtime::guarded("page call", [&] { call_(script); });
  }
  // Clearing starts the next run with "[" in flush.
  batch.clear();
}

}  // namespace velmora::shell
