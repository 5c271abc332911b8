// Copies a folder tree: folders (links to them are not followed) by recursion, everything
// else as files (links followed, permission bits kept but for write access by others,
// which the copy never gives). The first error ends the copy.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace norv {

inline constexpr const char* NOT_A_FILE_TEXT =
    "the source path is neither a regular file nor a symlink to a regular file";

Status copy_dir_all(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace norv
