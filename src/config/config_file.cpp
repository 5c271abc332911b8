// Where desktop.json lives, and its load, save and edit cycle.
#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "base/atomic_file.h"
#include "config/config.h"
#include "manifest/identity.h"

namespace norv {
namespace {

// One cycle at a time in this process, so two writers never undo each other's change.
std::mutex& config_lock() {
  static std::mutex lock;
  return lock;
}

std::optional<std::string> nonempty_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// HOME when set and not empty, else the user database's home of the current user.
std::optional<std::filesystem::path> home_folder() {
  if (auto home = nonempty_env("HOME")) return std::filesystem::path(*home);
  long size_hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_hint > 0 ? static_cast<size_t>(size_hint) : 4096);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

// Callers hold config_lock().
Status save_locked(const Config& config) {
  std::optional<std::filesystem::path> path = config_path();
  if (!path) return error("No config folder");
  return write_file_atomically(*path, format_config(config), 0666);
}

}  // namespace

std::optional<std::filesystem::path> config_path() {
  std::filesystem::path base;
  if (auto xdg = nonempty_env("XDG_CONFIG_HOME"); xdg && xdg->front() == '/') {
    base = *xdg;
  } else if (auto home = home_folder()) {
    base = *home / ".config";
  } else {
    return std::nullopt;
  }
  return base / APP_IDENTIFIER / "desktop.json";
}

Config load_config() {
  std::optional<std::filesystem::path> path = config_path();
  if (!path) return Config{};
  std::optional<std::string> text = read_whole_file(*path);
  if (!text) return Config{};
  return parse_config(*text).value_or(Config{});
}

Status save_config(const Config& config) {
  std::lock_guard hold(config_lock());
  return save_locked(config);
}

Status edit_config(const std::function<bool(Config&)>& change) {
  std::lock_guard hold(config_lock());
  Config config = load_config();
  if (!change(config)) return {};
  return save_locked(config);
}

}  // namespace norv
