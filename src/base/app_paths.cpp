/*
 * Builds per-user application folders by the XDG rules. xdg_base takes an XDG variable when its
 * value is absolute, else joins a fallback to user_home. app_dir appends the identifier, and the
 * config, data and cache functions only pick the variable and fallback. Without a home, every
 * result is none.
 */
#include "base/app_paths.h"

#include <pwd.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/environment.h"

namespace norv {
namespace {

std::optional<std::filesystem::path> xdg_base(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // A relative or empty value is ignored, so XDG_CONFIG_HOME="cfg" gives $HOME/.config.
  if (value && value[0] == '/') return std::filesystem::path(value);
  auto home = user_home();
  if (!home) return std::nullopt;
  return *home / fallback;
}

std::optional<std::filesystem::path> app_dir(const char* variable, const char* fallback,
                                             std::string_view identifier) {
  auto base = xdg_base(variable, fallback);
  if (!base) return std::nullopt;
  return *base / identifier;
}

}  // namespace

std::optional<std::filesystem::path> user_home() {
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return std::filesystem::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the size has no fixed bound, so 4096 bytes is the first guess.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 4096);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the entry did not fit, so the buffer doubles (4096, 8192, ...) until it does.
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  // found stays null when no entry matches the uid or the lookup fails another way.
  if (!found || !found->pw_dir || found->pw_dir[0] == '\0') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> app_config_dir(std::string_view identifier) {
  return app_dir("XDG_CONFIG_HOME", ".config", identifier);
}
std::optional<std::filesystem::path> app_data_dir(std::string_view identifier) {
  return app_dir("XDG_DATA_HOME", ".local/share", identifier);
}
std::optional<std::filesystem::path> app_cache_dir(std::string_view identifier) {
  return app_dir("XDG_CACHE_HOME", ".cache", identifier);
}

std::optional<std::filesystem::path> app_runtime_dir(std::string_view identifier) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
    return std::filesystem::path(runtime) / identifier;
  // With no usable runtime folder, the result is the cache folder, such as
  // $HOME/.cache/<identifier>.
  return app_cache_dir(identifier);
}

std::filesystem::path home_dir() { return env_text("HOME").value_or("/"); }

}  // namespace norv
