#include "base/folder_trust.h"

#include <sys/stat.h>
#include <unistd.h>

namespace norv {

namespace fs = std::filesystem;

std::optional<std::string> untrusted_step(const std::vector<PathStep>& steps, uid_t user) {
  constexpr mode_t others_write = S_IWGRP | S_IWOTH;
  for (size_t i = 0; i < steps.size(); ++i) {
    const PathStep& step = steps[i];
    if (step.owner != user && step.owner != 0) return step.path;
    if ((step.mode & others_write) == 0) continue;
    // Others may write here. Above the path a sticky folder still keeps them from
    // renaming or removing what is ours inside it; the path itself they could change.
    bool sticky_folder = S_ISDIR(step.mode) && (step.mode & S_ISVTX);
    if (i == 0 || !sticky_folder) return step.path;
  }
  return std::nullopt;
}

std::string untrusted_path_text(const std::string& folder) {
  return "Norv won't use " + folder + ": it must belong to you and no one else may change it.";
}

Status check_trusted_path(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) resolved = fs::absolute(path, ec).lexically_normal();
  std::vector<PathStep> steps;
  for (fs::path step = resolved;; step = step.parent_path()) {
    struct stat info {};
    if (lstat(step.c_str(), &info) == 0)
      steps.push_back({step.string(), info.st_uid, info.st_mode});
    if (step == step.root_path() || step.empty() || !step.has_relative_path()) break;
  }
  if (auto bad = untrusted_step(steps, geteuid())) return error(untrusted_path_text(*bad));
  return {};
}

}  // namespace norv
