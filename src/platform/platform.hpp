#pragma once
// Operating-system services behind one seam.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::platform {

/// Runs `fn` on a new thread with the given stack size and waits for it.
/// Fails with the operating system's error text when the thread cannot start;
/// `panicked` is set when `fn` ended by an exception.
std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn,
                                                          bool& panicked);

/// The program's data folder: $XDG_DATA_HOME/<identifier> (default ~/.local/share/<identifier>).
std::filesystem::path app_data_dir(std::string_view identifier);
/// The program's cache folder: $XDG_CACHE_HOME/<identifier>.
std::filesystem::path app_cache_dir(std::string_view identifier);

/// Whether `dri_dir` holds no GPU render node (`renderD*`): a GL context made
/// here would be Mesa's software renderer.
bool lacks_gpu_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

/// On a machine without a GPU, has WebKit paint pages on the CPU: painting
/// through a software GL gains nothing and held about 70 MB more in the web
/// process. A choice already made in the environment stands. Call before any
/// thread starts and before the first web view.
void prefer_cpu_painting_without_gpu(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace velmora::platform
