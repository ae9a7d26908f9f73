#pragma once
// Folders and files that only their owner may open: the program's data (the
// chat history, the node's home and keystore) is no other account's business
// on a shared machine. Modes are given at creation, so nothing is ever open to
// others for a moment; copies made before (0755 folders, a 0644 database) are
// narrowed at start.

#include <filesystem>
#include <system_error>

namespace velmora::util {

/// Creates `folder` and every missing folder above it with mode 0700, then
/// narrows `folder` itself (`narrow_to_owner`, whose failure is no error here).
/// The error is the system's.
std::error_code make_private_folder(const std::filesystem::path& folder);

/// Creates an empty file with mode 0600 when nothing is at `file`; otherwise
/// narrows what is there. The error is the system's.
std::error_code make_private_file(const std::filesystem::path& file);

/// Takes the group and other bits off an existing file or folder (0755 becomes
/// 0700, 0644 becomes 0600). Nothing there, or a symbolic link, is left alone.
std::error_code narrow_to_owner(const std::filesystem::path& path);

}  // namespace velmora::util
