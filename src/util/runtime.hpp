#pragma once
// The shared async run time: a task pool for asynchronous commands and
// periodic tasks, and a separate pool for blocking work, so that a slow
// blocking call never holds up a command. Both are created on first use.

#include <functional>

#include <boost/asio/thread_pool.hpp>

namespace velmora::runtime {

/// Runs `task` on the task pool. Exceptions are caught and reported on stderr.
void spawn(std::function<void()> task);

/// Runs `task` on the pool for blocking work.
void spawn_blocking(std::function<void()> task);

boost::asio::thread_pool& task_pool();
boost::asio::thread_pool& blocking_pool();

/// Runs `fn`, turning any exception into a line on stderr; returns false if one escaped.
bool guarded(const char* what, const std::function<void()>& fn) noexcept;

}  // namespace velmora::runtime
