// Where desktop.json lives, and its load, save and edit cycle.
#include <mutex>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/log.h"
#include "config/config.h"
#include "manifest/identity.h"

namespace norv {
namespace {

// One cycle at a time in this process, so two writers never undo each other's change.
std::mutex& config_lock() {
  static std::mutex lock;
  return lock;
}

// A file that is there but reads as the defaults would lose its servers and flags to the
// first save: its bytes are kept beside it instead. Callers hold config_lock().
void keep_damaged_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return;
  std::optional<std::string> text = read_whole_file(path);
  if (text && parse_config(*text)) return;
  if (auto aside = move_aside(path, ".damaged")) {
    log_line("settings", path.filename().string() + " couldn't be read; kept it as " +
                             aside->filename().string());
  }
}

// Callers hold config_lock().
Status save_locked(const Config& config) {
  std::optional<std::filesystem::path> path = config_path();
  if (!path) return error("No config folder");
  keep_damaged_file(*path);
  return write_file_atomically(*path, format_config(config), 0666);
}

}  // namespace

std::optional<std::filesystem::path> config_path() {
  auto folder = app_config_dir(APP_IDENTIFIER);
  if (!folder) return std::nullopt;
  return *folder / "desktop.json";
}

Config load_config() {
  std::optional<std::filesystem::path> path = config_path();
  if (!path) return Config{};
  std::optional<std::string> text = read_whole_file(*path);
  if (!text) return Config{};
  return parse_config(*text).value_or(Config{});
}

Status edit_config(const std::function<bool(Config&)>& change) {
  std::lock_guard hold(config_lock());
  Config config = load_config();
  if (!change(config)) return {};
  return save_locked(config);
}

}  // namespace norv
