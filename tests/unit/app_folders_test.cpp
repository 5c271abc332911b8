// The client's folders are used only when they are the user's alone: a link in their place,
// another account's folder or a way to them that others may change ends the run; a folder
// that could not be made for another reason is only logged.
#include "client/app_folders.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "scoped_env.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

constexpr uid_t CLAIM_USER = 1000;
constexpr uid_t CLAIM_STRANGER = 1001;

TEST(AppFolders, WhichFolderIsRefused) {
  struct Case {
    const char* name;
    std::optional<FolderFound> found;
    bool trusted_way;
    bool refused;
  };
  const Case cases[] = {
      {"the user's folder on a trusted way", FolderFound{false, true, CLAIM_USER, 0700}, true,
       false},
      {"the user's folder, the way open to others", FolderFound{false, true, CLAIM_USER, 0700},
       false, true},
      {"another account's folder", FolderFound{false, true, CLAIM_STRANGER, 0777}, true, true},
      {"root's folder, the user not root", FolderFound{false, true, 0, 0755}, true, true},
      {"a link of another account's", FolderFound{true, false, CLAIM_STRANGER, 0777}, true, true},
      {"a link of the user's own", FolderFound{true, false, CLAIM_USER, 0777}, true, true},
      {"not made (read-only), the way trusted", std::nullopt, true, false},
      {"not made, the way open to others", std::nullopt, false, true},
      {"the user's file in its place: only logged", FolderFound{false, false, CLAIM_USER, 0644},
       true, false},
      {"another account's file in its place", FolderFound{false, false, CLAIM_STRANGER, 0644}, true,
       true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(app_folder_refused(c.found, c.trusted_way, CLAIM_USER), c.refused) << c.name;
}

// On disk, as the user running the test: the XDG folders inside a folder of the test's own
// (under the temporary folder, sticky and writable by all as /tmp is).
TEST(AppFolders, ClaimedOnDisk) {
  struct Case {
    const char* name;
    mode_t shared_mode;    // of the folder the XDG variables name
    bool link_in_place;    // the data folder is a link (of the user's) to a private folder
    bool file_for_parent;  // a plain file where XDG_DATA_HOME names a folder
    bool refused;
  };
  const Case cases[] = {
      {"a sticky folder writable by all: made there", 01777, false, false, false},
      {"a private folder", 0700, false, false, false},
      {"writable by all without the sticky bit", 0777, false, false, true},
      {"a link in the data folder's place", 0700, true, false, true},
      {"no folder can be made: logged, used as it is", 0700, false, true, false},
  };
  for (const Case& c : cases) {
    TempDir root;
    ASSERT_FALSE(root.path().empty());
    const fs::path shared = root.path() / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), c.shared_mode), 0);
    fs::path data_home = shared / "data";
    const fs::path config = shared / "config" / "com.quorimtal.norv";
    fs::path data = data_home / "com.quorimtal.norv";
    if (c.link_in_place) {
      fs::create_directories(data_home);
      fs::create_directory(root.path() / "elsewhere");
      fs::create_directory_symlink(root.path() / "elsewhere", data);
    }
    if (c.file_for_parent) {
      data_home = shared / "plain";
      data = data_home / "com.quorimtal.norv";
      std::ofstream(data_home) << "x";
    }
    ScopedEnv config_home("XDG_CONFIG_HOME", (shared / "config").string());
    ScopedEnv data_env("XDG_DATA_HOME", data_home.string());
    ScopedEnv cache_home("XDG_CACHE_HOME", (shared / "cache").string());

    std::optional<std::string> refusal = claim_app_folders();
    if (!c.refused) {
      EXPECT_EQ(refusal, std::nullopt) << c.name;
      struct stat info {};
      ASSERT_EQ(::lstat(config.c_str(), &info), 0) << c.name;
      EXPECT_EQ(info.st_mode & 07777, 0700u) << c.name;
      continue;
    }
    // The first folder refused is named: the config folder is checked first.
    const fs::path named = c.link_in_place ? data : config;
    EXPECT_EQ(refusal, "Norv won't use " + named.string() +
                           ": it must belong to you and no one else may change it.")
        << c.name;
    if (c.link_in_place) {
      EXPECT_TRUE(fs::is_empty(root.path() / "elsewhere")) << c.name;
    }
  }
}

}  // namespace
}  // namespace norv
