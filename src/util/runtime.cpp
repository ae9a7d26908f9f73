#include "util/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>

#include <boost/asio/post.hpp>

namespace velmora::runtime {

boost::asio::thread_pool& task_pool() {
  static boost::asio::thread_pool pool(std::max(4u, std::thread::hardware_concurrency()));
  return pool;
}

boost::asio::thread_pool& blocking_pool() {
  static boost::asio::thread_pool pool(16);
  return pool;
}

bool guarded(const char* what, const std::function<void()>& fn) noexcept {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s failed: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s failed: unknown exception\n", what);
  }
  return false;
}

void spawn(std::function<void()> task) {
  boost::asio::post(task_pool(), [task = std::move(task)] { guarded("task", task); });
}

void spawn_blocking(std::function<void()> task) {
  boost::asio::post(blocking_pool(), [task = std::move(task)] { guarded("blocking task", task); });
}

}  // namespace velmora::runtime
