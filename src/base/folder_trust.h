// Whether a folder or file may be trusted with what the client runs or copies from it:
// like ssh's own checks, it and every folder above it belong to the user or to root, and
// nobody else may write to it, nor replace it by writing to a folder above (a folder above
// may be writable by others only when it is sticky, as /tmp is).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace norv {

// One existing step of a path, from the path itself up to "/".
struct PathStep {
  std::string path;
  uid_t owner = 0;
  mode_t mode = 0;  // st_mode: permission, sticky and type bits
};

// The first step that breaks the rule (the first one is the path itself), none when all
// keep it. Pure.
std::optional<std::string> untrusted_step(const std::vector<PathStep>& steps, uid_t user);

// The rule on the real file system: links are resolved first, and steps that do not exist
// yet are skipped (their nearest existing folder is checked). The error names the folder.
Status check_trusted_path(const std::filesystem::path& path);

// "Norv won't use {folder}: it must belong to you and no one else may change it."
std::string untrusted_path_text(const std::string& folder);

}  // namespace norv
