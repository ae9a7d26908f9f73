/*
 * Runs tasks on the thread that runs a GLib main context, whichever thread posts them. post
 * appends to a mutex-guarded deque and, only when no drain is pending, attaches one
 * default-priority idle source whose callback is drain. drain swaps the whole deque out, runs it
 * in order and keeps its source alive while more work has arrived. post_after bypasses the deque
 * with a one-shot timeout source. Each source holds a shared_ptr to the queue, so the queue
 * outlives every source still attached.
 */
#include "shell/main_queue.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdint>

#include "util/runtime.hpp"

namespace velmora::shell {

std::shared_ptr<MainQueue> MainQueue::create(GMainContext* context) {
  return std::shared_ptr<MainQueue>(new MainQueue(context));
}

// Both branches take a reference on the context, released by the destructor; the constructing
// thread is recorded as the loop's thread.
MainQueue::MainQueue(GMainContext* context)
    : context_(context != nullptr ? g_main_context_ref(context) : g_main_context_ref(g_main_context_default())),
      loop_thread_(std::this_thread::get_id()) {}

MainQueue::~MainQueue() { g_main_context_unref(context_); }

void MainQueue::post(std::move_only_function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // scheduled_ stays true from attaching the idle source until drain removes it, so a burst of
  // posts attaches a single source.
  if (scheduled_) return;
  scheduled_ = true;
  // One idle source drains the queue: attaching (never invoking) keeps the
  // work on the loop's thread whoever owns the context right now.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // The heap shared_ptr keeps the queue alive while the source exists; the destroy notify deletes
  // it once GLib drops the source.
  auto* keep = new std::shared_ptr<MainQueue>(shared_from_this());
  g_source_set_callback(source, reinterpret_cast<GSourceFunc>(&MainQueue::drain), keep,
                        [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
  g_source_attach(source, context_);
  // The attached context holds its own reference to the source, so ours is released at once.
  g_source_unref(source);
}

void MainQueue::post_after(std::chrono::milliseconds delay, std::move_only_function<void()> task) {
  struct Timed {
    std::shared_ptr<MainQueue> queue;
    std::move_only_function<void()> task;
  };
  // Negative delays are clamped to zero: a delay of -5 ms becomes a 0 ms timeout that fires on a
  // coming loop iteration.
  GSource* source = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(0, delay.count())));
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto& timed = *static_cast<Timed*>(data);
        runtime::guarded("main-thread timer", [&] { timed.task(); });
        // Clearing the task destroys its captures right after the run, on the loop thread.
        timed.task = nullptr;
        return G_SOURCE_REMOVE;
      },
      new Timed{shared_from_this(), std::move(task)}, [](gpointer data) { delete static_cast<Timed*>(data); });
  g_source_attach(source, context_);
  g_source_unref(source);
}

int MainQueue::drain(void* data) {
  MainQueue& self = **static_cast<std::shared_ptr<MainQueue>*>(data);
  // Run what is queued now; work posted meanwhile waits for the next round,
  // so a busy poster cannot starve the loop's other sources.
  std::deque<std::move_only_function<void()>> batch;
  {
    std::lock_guard lock(self.mutex_);
    batch.swap(self.queue_);
  }
  for (auto& task : batch) {
    runtime::guarded("main-thread call", [&] { task(); });
    // Each task's captures are released as soon as it has run, not when the whole batch ends.
    task = nullptr;
  }
  std::lock_guard lock(self.mutex_);
  // Posts made during the batch found scheduled_ true and attached nothing, so this source must
  // run again to pick them up.
  if (!self.queue_.empty()) return G_SOURCE_CONTINUE;
  self.scheduled_ = false;
  return G_SOURCE_REMOVE;
}

}  // namespace velmora::shell
