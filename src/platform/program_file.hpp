#pragma once
// The installed program as a file: where it is, how this process was started,
// replacing it in one step and starting it anew in this process.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

/// The file of the running program. Resolve it at start: once the file has
/// been replaced, the system names the old one as deleted.
std::expected<std::filesystem::path, std::string> running_program_path();

/// The arguments this process was started with, the program's name first.
std::expected<std::vector<std::string>, std::string> running_program_arguments();

/// A new file in the folder of a target file, so that it can take the target's
/// place with one rename. Until then the target is untouched; a staged file
/// that has not replaced its target is removed when it is dropped.
class StagedFile {
 public:
  /// Creates an empty file named after the target (".<name>.update-XXXXXX").
  static std::expected<StagedFile, std::string> create_beside(const std::filesystem::path& target);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  const std::filesystem::path& path() const { return path_; }
  std::expected<void, std::string> write(std::string_view bytes);
  /// Makes the file executable by all (0755), flushes it to disk, renames it
  /// over the target and flushes the folder, so that after a crash the folder
  /// holds either the old program or the whole new one. On failure the staged
  /// file is removed and the target is as it was.
  std::expected<void, std::string> replace_target();

 private:
  StagedFile(int fd, std::filesystem::path path, std::filesystem::path target);
  void discard();

  int fd_ = -1;
  std::filesystem::path path_;
  std::filesystem::path target_;
};

/// Replaces this process with `program`, given `arguments` (the program's name
/// first) and this process's environment and standard streams. Buffered output
/// is flushed first. Returns only when the program could not be started, with
/// the system's reason.
std::string exec_program(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace velmora::platform
