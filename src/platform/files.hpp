#pragma once
// Whole-file reads and writes of the program's own small files.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {

/// The file's bytes; nullopt when there is no file at `path`. The error is
/// the system's text.
std::expected<std::optional<std::string>, std::string> read_file(const std::filesystem::path& path);

/// Gives the file at `path` the content `bytes` in one step: a new file beside
/// it is written and flushed to disk, then renamed over it, so a reader (or the
/// file after a crash) sees the old content or the new, never a part. A file
/// that is replaced keeps its permissions; a new one gets the usual ones for
/// a new file (0666 less the umask). On failure the old file is untouched and
/// nothing is left beside it. The error is the system's text.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velmora::platform
