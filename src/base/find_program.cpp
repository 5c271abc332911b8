#include "base/find_program.h"

#include <cstdlib>

#include "base/app_paths.h"
#include "base/environment.h"
#include "base/folder_trust.h"
#include "base/log.h"
#include "base/start_folder.h"

namespace norv {
namespace {

constexpr const char* DEFAULT_PATH = "/usr/bin:/bin:/usr/sbin:/sbin";

}  // namespace

bool regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);  // follows links
}

std::vector<std::string> absolute_path_entries(std::string_view path) {
  std::vector<std::string> entries;
  for (;;) {
    size_t colon = path.find(':');
    std::string_view entry = path.substr(0, colon);
    if (entry.starts_with('/')) entries.emplace_back(entry);
    if (colon == std::string_view::npos) return entries;
    path.remove_prefix(colon + 1);
  }
}

std::vector<std::string> tool_dirs() {
  std::filesystem::path home = home_dir();
  return {(home / ".bun" / "bin").string(), (home / ".local" / "bin").string(), "/opt/homebrew/bin",
          "/usr/local/bin", "/usr/bin"};
}

std::string tool_path_from(const std::vector<std::string>& dirs,
                           const std::optional<std::string>& path_env) {
  std::string base;
  for (const std::string& entry : absolute_path_entries(path_env.value_or(DEFAULT_PATH)))
    base.append(base.empty() ? "" : ":").append(entry);
  // An empty PATH would mean the child's own folder.
  if (base.empty()) base = DEFAULT_PATH;
  std::string joined;
  for (const std::string& dir : dirs) {
    if (dir.find(':') != std::string::npos) return base;
    joined.append(dir).push_back(':');
  }
  return joined + base;
}

std::string tool_path() {
  // PATH that is not valid text counts as unset.
  return tool_path_from(tool_dirs(), env_text("PATH"));
}

Result<std::optional<FoundBun>> find_bun(const std::optional<std::filesystem::path>& resource_dir) {
  // Bun runs with the user's rights: only a Bun that others cannot have planted or changed,
  // run through the path as checked, with no link left in it. It reads nothing from the
  // folders above it, so a sticky one on the way may be passed below the user's or root's.
  auto trusted = [](const std::filesystem::path& bun) -> Result<FoundBun> {
    auto checked = check_trusted_path(bun, StickyFolders::keep_own_and_roots);
    if (!checked) return error(checked.error());
    return FoundBun{bun, *checked};
  };
  // Relative names are taken against the start folder: a child runs in a folder of its own.
  if (auto bun_path = env_text("BUN_PATH");
      bun_path && regular_file(from_start_folder(*bun_path))) {
    // The user named this one: it is refused rather than passed over for another.
    auto found = trusted(from_start_folder(*bun_path));
    if (!found) return error(found.error());
    return std::optional(*found);
  }
  std::vector<std::filesystem::path> candidates;
  if (resource_dir) candidates.push_back(*resource_dir / "bun" / "bun");
  for (const std::string& dir : tool_dirs())
    candidates.push_back(std::filesystem::path(dir) / "bun");
  if (const char* path = std::getenv("PATH"))
    for (const std::string& dir : absolute_path_entries(path))
      candidates.push_back(std::filesystem::path(dir) / "bun");
  // One that may not be trusted is passed over for the next; when none is left, the user
  // learns why the Bun they have is not used.
  std::optional<std::string> refused;
  for (const std::filesystem::path& candidate : candidates) {
    if (!regular_file(candidate)) continue;
    auto found = trusted(candidate);
    if (found) return std::optional(*found);
    log_line("bun", "passed over " + candidate.string() + ": " + found.error());
    if (!refused) refused = found.error();
  }
  if (refused) return error(*refused);
  return std::optional<FoundBun>();
}

std::optional<std::filesystem::path> find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  // A relative or empty entry would name a folder of wherever the client was started,
  // which may be anyone's.
  for (const std::string& dir : absolute_path_entries(path)) {
    std::filesystem::path candidate = std::filesystem::path(dir) / program;
    if (regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace norv
