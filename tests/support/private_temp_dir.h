// A temporary folder for what Bun runs or is found in. The client refuses those under a
// folder that others may write, sticky or not, and /tmp is one: these live in a folder of
// the build tree that only its owner may open. Removed at the end of its scope.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "test_paths.h"

namespace norv::testing {

class PrivateTempDir {
 public:
  PrivateTempDir() {
    const std::filesystem::path root = std::filesystem::path(binary_dir()) / "private-tmp";
    std::filesystem::create_directories(root);
    ::chmod(root.c_str(), 0700);
    std::string pattern = (root / "norv-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed in " + root.string());
    path_ = pattern;
  }
  ~PrivateTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace norv::testing
