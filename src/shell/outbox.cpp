#include "shell/outbox.hpp"

#include <vector>

#include "util/runtime.hpp"

namespace velmora::shell {

std::shared_ptr<PageOutbox> PageOutbox::create(std::shared_ptr<MainQueue> main, PageCall call,
                                               std::size_t max_script_bytes) {
  return std::shared_ptr<PageOutbox>(new PageOutbox(std::move(main), std::move(call), max_script_bytes));
}

PageOutbox::PageOutbox(std::shared_ptr<MainQueue> main, PageCall call, std::size_t max_script_bytes)
    : main_(std::move(main)), max_script_bytes_(max_script_bytes), call_(std::move(call)) {}

void PageOutbox::push(std::uint32_t channel_id, const util::Json& delivery) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
  }
  // The text is made on the sender's thread, outside the lock.
  std::string text = "[" + std::to_string(channel_id) + "," + util::json_text(delivery) + "]";
  enqueue(Entry{std::move(text), nullptr});
}

void PageOutbox::reply(std::move_only_function<void()> answer) { enqueue(Entry{{}, std::move(answer)}); }

void PageOutbox::enqueue(Entry entry) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ && !entry.answer) return;
    queue_.push_back(std::move(entry));
    if (scheduled_) return;
    scheduled_ = true;
  }
  main_->post([self = shared_from_this()] { self->flush(); });
}

void PageOutbox::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    std::erase_if(queue_, [](const Entry& e) { return !e.answer; });
  }
  call_ = nullptr;
}

void PageOutbox::flush() {
  // Take this turn's slice: everything queued, up to the script budget. What
  // is left stays at the front, ahead of anything queued meanwhile.
  std::vector<Entry> turn;
  bool more = false;
  {
    std::lock_guard lock(mutex_);
    std::size_t used = 0;
    bool in_batch = false;
    while (!queue_.empty()) {
      Entry& next = queue_.front();
      if (!next.answer) {
        std::size_t cost = next.delivery.size() + (in_batch ? 1 : kScriptHead.size() + 2 + kScriptTail.size());
        if (used > 0 && used + cost > max_script_bytes_) break;
        used += cost;
        in_batch = true;
      } else {
        in_batch = false;
      }
      turn.push_back(std::move(next));
      queue_.pop_front();
    }
    more = !queue_.empty();
    if (!more) scheduled_ = false;
  }
  if (more) main_->post([self = shared_from_this()] { self->flush(); });

  std::string batch;
  for (auto& entry : turn) {
    if (entry.answer) {
      hand_over(batch);
      runtime::guarded("page reply", [&] { entry.answer(); });
      entry.answer = nullptr;
      continue;
    }
    batch += batch.empty() ? "[" : ",";
    batch += entry.delivery;
    std::string().swap(entry.delivery);
  }
  hand_over(batch);
}

void PageOutbox::hand_over(std::string& batch) {
  if (batch.empty()) return;
  if (call_) {
    std::string script;
    script.reserve(kScriptHead.size() + batch.size() + 1 + kScriptTail.size());
    script.append(kScriptHead).append(batch).append("]").append(kScriptTail);
    page_calls_.fetch_add(1, std::memory_order_relaxed);
    runtime::guarded("page call", [&] { call_(script); });
  }
  batch.clear();
}

}  // namespace velmora::shell
