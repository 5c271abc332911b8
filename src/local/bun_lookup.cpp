// Stand-in until the shared Bun search is on main.
#include "local/bun_lookup.h"

#include <cstdlib>

namespace norv {

std::optional<std::filesystem::path> local_find_bun() {
  std::error_code ec;
  // BUN_PATH wins only when it names an existing regular file; otherwise PATH is searched.
  if (const char* p = std::getenv("BUN_PATH"); p && std::filesystem::is_regular_file(p, ec)) return p;
  const char* path = std::getenv("PATH");
  std::string entries = path ? path : "";
  size_t start = 0;
  // Each colon-separated PATH entry is tried in order for a regular file named bun; with PATH
  // unset the loop does not run.
  while (path) {
    size_t end = entries.find(':', start);
    std::filesystem::path candidate = std::filesystem::path(entries.substr(start, end - start)) / "bun";
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::string local_tool_path() {
  const char* path = std::getenv("PATH");
  // With PATH unset, a fixed list of system folders is used.
  return path ? path : "/usr/bin:/bin:/usr/sbin:/sbin";
}

}  // namespace norv
