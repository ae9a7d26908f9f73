/*
 * Runs a function on a new thread with a chosen stack size and waits for it. It also builds
 * per-program folders under GLib's user data and cache folders. Where the DRI folder has no render
 * node, it asks WebKit to paint on the CPU.
 */
#include "platform/platform.hpp"

#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include <glib.h>

namespace velmora::platform {
namespace {

struct ThreadJob {
  // Points at the caller's function, which outlives the thread because the caller joins it.
  const std::function<void()>* fn;
  bool panicked = false;
};

void* thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  try {
    (*job->fn)();
  } catch (...) {
    // An exception escaping a thread's start routine would end the process; only this flag reports
    // it.
    job->panicked = true;
  }
  return nullptr;
}

}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn,
                                                          bool& panicked) {
  pthread_attr_t attr;
  // pthread calls return their error number rather than setting errno.
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(std::strerror(rc));
  if (int rc = pthread_attr_setstacksize(&attr, stack_bytes); rc != 0) {
    pthread_attr_destroy(&attr);
    return std::unexpected(std::strerror(rc));
  }
  ThreadJob job{&fn};
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::strerror(rc));
  // Blocks until fn returns, so job stays valid for the thread's whole run.
  pthread_join(thread, nullptr);
  panicked = job.panicked;
  return {};
}

std::filesystem::path app_data_dir(std::string_view identifier) {
  return std::filesystem::path(g_get_user_data_dir()) / std::string(identifier);
}

std::filesystem::path app_cache_dir(std::string_view identifier) {
  return std::filesystem::path(g_get_user_cache_dir()) / std::string(identifier);
}

bool lacks_gpu_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  // With the error_code overloads, a missing or unreadable folder ends the loop without throwing
  // and counts as lacking a node.
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Matches names such as renderD128.
    if (it->path().filename().string().starts_with("renderD")) return false;
  }
  return true;
}

void prefer_cpu_painting_without_gpu(const std::filesystem::path& dri_dir) {
  constexpr const char* kVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  // A value already set by the user wins.
  if (std::getenv(kVariable) != nullptr || !lacks_gpu_render_node(dri_dir)) return;
  ::setenv(kVariable, "1", 0);
}

}  // namespace velmora::platform
