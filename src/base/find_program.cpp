#include "base/find_program.h"

#include <cstdlib>

#include "base/app_paths.h"
#include "base/environment.h"
#include "base/start_folder.h"

namespace norv {
namespace {

constexpr const char* DEFAULT_PATH = "/usr/bin:/bin:/usr/sbin:/sbin";

}  // namespace

bool regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);  // follows links
}

std::vector<std::string> tool_dirs() {
  std::filesystem::path home = home_dir();
  return {(home / ".bun" / "bin").string(), (home / ".local" / "bin").string(), "/opt/homebrew/bin",
          "/usr/local/bin", "/usr/bin"};
}

std::string tool_path_from(const std::vector<std::string>& dirs,
                           const std::optional<std::string>& path_env) {
  std::string base = path_env.value_or(DEFAULT_PATH);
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

std::optional<std::filesystem::path> find_bun(
    const std::optional<std::filesystem::path>& resource_dir) {
  // Relative names are taken against the start folder: a child runs in a folder of its own.
  if (auto bun_path = env_text("BUN_PATH"); bun_path && regular_file(from_start_folder(*bun_path)))
    return from_start_folder(*bun_path);
  if (resource_dir && regular_file(*resource_dir / "bun" / "bun"))
    return *resource_dir / "bun" / "bun";
  for (const std::string& dir : tool_dirs())
    if (regular_file(std::filesystem::path(dir) / "bun")) return std::filesystem::path(dir) / "bun";
  return find_on_path("bun");
}

std::optional<std::filesystem::path> find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  for (;;) {
    size_t colon = rest.find(':');
    std::filesystem::path candidate =
        from_start_folder(std::filesystem::path(rest.substr(0, colon)) / program);
    if (regular_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace norv
