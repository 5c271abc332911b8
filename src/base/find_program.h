// Finding programs: one on PATH, the Bun runtime, and the search path given to the programs
// Bun runs (the agent and this computer's server). Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace norv {

// Whether `path` is a regular file, links followed; false when it cannot be told.
bool regular_file(const std::filesystem::path& path);

// The absolute entries of a PATH value, in order: relative and empty ones are left out.
std::vector<std::string> absolute_path_entries(std::string_view path);

// The first regular file named `program` in an absolute entry of PATH; none without PATH
// or such a file.
std::optional<std::filesystem::path> find_on_path(std::string_view program);

// ~/.bun/bin, ~/.local/bin, /opt/homebrew/bin, /usr/local/bin, /usr/bin.
std::vector<std::string> tool_dirs();

// The tool folders, then PATH's absolute entries (or the system default when PATH is unset
// or has none), joined with ':'. When any piece holds a ':' only those PATH entries.
std::string tool_path();
std::string tool_path_from(const std::vector<std::string>& dirs,
                           const std::optional<std::string>& path_env);

// Bun as it was found. It runs under the name it was found by (argv[0]): a version
// manager's shim (mise, Volta) is a link named `bun` to one program that picks the tool by
// that name. The file executed is the one checked, with no link in it.
struct FoundBun {
  std::filesystem::path found;
  std::filesystem::path checked;
  bool operator==(const FoundBun&) const = default;
};

// The first regular file among BUN_PATH (a relative one taken against the client's start
// folder), {resource_dir}/bun/bun, each tool folder's bun and each absolute PATH entry's bun
// that belongs to the user or root, in folders no one else may change (check_trusted_path;
// in a shared sticky folder only below what is the user's or root's). Others are passed
// over, but a BUN_PATH that fails is refused with its sentence, and so is the first that
// failed when no other is found. None when there is no Bun.
Result<std::optional<FoundBun>> find_bun(const std::optional<std::filesystem::path>& resource_dir);

}  // namespace norv
