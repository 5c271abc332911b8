// Copies a folder tree: folders (links to them are not followed) by recursion, everything
// else as files (links followed, permission bits kept but for write access by others,
// which the copy never gives). The first error ends the copy.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace norv {

inline constexpr const char* NOT_A_FILE_TEXT =
    "the source path is neither a regular file nor a symlink to a regular file";

// Creates the missing folders of `path` (its parents too) without write access for others,
// whatever the file-creation mask lets through; folders that exist stay as they are.
Status make_own_folders(const std::filesystem::path& path);

// The target and its missing parents are made by `make_own_folders`.
Status copy_dir_all(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace norv
