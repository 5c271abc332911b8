/*
 * Resolves relative paths against the process's current folder as read on the first call of
 * start_folder, which a function-local static keeps for the rest of the run.
 */
#include "base/start_folder.h"

namespace norv {

const std::filesystem::path& start_folder() {
  static const std::filesystem::path folder = [] {
    std::error_code ec;
    auto current = std::filesystem::current_path(ec);
    // When the current folder cannot be read, "/" is used instead, so later calls still get a
    // path.
    return ec ? std::filesystem::path("/") : current;
  }();
  return folder;
}

std::filesystem::path resolve_against(const std::filesystem::path& base,
                                      const std::filesystem::path& path) {
  if (path.is_absolute() || path.empty()) return path;
  return base / path;
}

std::filesystem::path from_start_folder(const std::filesystem::path& path) {
  return resolve_against(start_folder(), path);
}

}  // namespace norv
