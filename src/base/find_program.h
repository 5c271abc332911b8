// Finding programs: one on PATH, the Bun runtime, and the search path given to the programs
// Bun runs (the agent and this computer's server). Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

// Whether `path` is a regular file, links followed; false when it cannot be told.
bool regular_file(const std::filesystem::path& path);

// The first regular file named `program` in an entry of PATH (a relative entry taken against
// the client's start folder); none without PATH or such a file.
std::optional<std::filesystem::path> find_on_path(std::string_view program);

// ~/.bun/bin, ~/.local/bin, /opt/homebrew/bin, /usr/local/bin, /usr/bin.
std::vector<std::string> tool_dirs();

// The tool folders, then PATH's entries (or the system default when PATH is unset), joined
// with ':'. When any piece holds a ':' the PATH value (or default) is returned unchanged.
std::string tool_path();
std::string tool_path_from(const std::vector<std::string>& dirs,
                           const std::optional<std::string>& path_env);

// The first regular file among BUN_PATH, {resource_dir}/bun/bun, each tool folder's bun and
// each PATH entry's bun; none when there is no Bun. A relative name comes back taken
// against the client's start folder.
std::optional<std::filesystem::path> find_bun(
    const std::optional<std::filesystem::path>& resource_dir);

}  // namespace norv
