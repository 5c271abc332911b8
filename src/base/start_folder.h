// The folder the client was started in, read once at start. Relative paths that come
// from the environment (NORV_AGENT_ENTRY, BUN_PATH) are taken against it, so the file that
// is checked is the file that runs, whatever folder a child process runs in.
#pragma once

#include <filesystem>

namespace norv {

// Read on the first call; the client calls it at start.
const std::filesystem::path& start_folder();

// `path` unchanged when absolute, else `base` / `path`. Pure.
std::filesystem::path resolve_against(const std::filesystem::path& base,
                                      const std::filesystem::path& path);

// `resolve_against(start_folder(), path)`.
std::filesystem::path from_start_folder(const std::filesystem::path& path);

}  // namespace norv
