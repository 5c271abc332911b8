// Files written whole and atomically: a temporary file in the same folder, created with
// its final mode, flushed to disk and renamed over the target. A crash never leaves a
// half-written file, and a reader sees either the old or the new content.
#pragma once

#include <filesystem>
#include <string_view>
#include <sys/types.h>

#include "base/result.h"

namespace norv {

// Creates the folder and its missing parents (0777 before the umask), then replaces
// `path` with `bytes`. `mode` is applied at creation (the umask still reduces it).
// The error is the operating system's message, "... (os error N)".
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             mode_t mode);

// Reads a whole file; none when it is missing or unreadable.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace norv
