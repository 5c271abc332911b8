// Files written whole and atomically: a temporary file in the same folder, created with
// its final mode, flushed to disk and renamed over the target. A crash never leaves a
// half-written file, and a reader sees either the old or the new content.
#pragma once

#include <filesystem>
#include <string_view>
#include <sys/types.h>

#include "base/result.h"

namespace norv {

enum class FileKind {
  // Its folder and missing parents are created (0777 before the umask); `mode` is applied
  // at creation, so the umask still reduces it.
  data,
  // Replaces a program: the folder must exist already, and the file gets exactly `mode`,
  // so the umask cannot take its execute bits away.
  program,
};

// Replaces `path` with `bytes`. The error is the operating system's message,
// "... (os error N)".
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             mode_t mode, FileKind kind = FileKind::data);

// Reads a whole file; none when it is missing or unreadable.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace norv
