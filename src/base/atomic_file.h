// Files written whole and atomically: a temporary file in the same folder, created with
// its final mode, flushed to disk and renamed over the target. A crash never leaves a
// half-written file, and a reader sees either the old or the new content.
#pragma once

#include <filesystem>
#include <string_view>
#include <sys/types.h>

#include "base/result.h"

namespace norv {

// How the umask bears on the new file's mode.
enum class FileMode {
  after_umask,  // `mode` at creation, reduced by the umask (settings files)
  exact,        // exactly `mode` (a program file must keep its execute bits)
};

// Creates the folder and its missing parents (0777 before the umask), then replaces
// `path` with `bytes`. The error is the operating system's message, "... (os error N)".
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             mode_t mode, FileMode rule = FileMode::after_umask);

// Reads a whole file; none when it is missing or unreadable.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace norv
