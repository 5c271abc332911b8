#include "base/find_program.h"
#include "base/start_folder.h"
#include "scoped_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace norv {
namespace {

TEST(ToolPath, Table) {
  const std::vector<std::string> dirs = {"/h/.bun/bin", "/h/.local/bin", "/usr/bin"};
  EXPECT_EQ(tool_path_from(dirs, "/a:/b"), "/h/.bun/bin:/h/.local/bin:/usr/bin:/a:/b");
  EXPECT_EQ(tool_path_from(dirs, std::nullopt),
            "/h/.bun/bin:/h/.local/bin:/usr/bin:/usr/bin:/bin:/usr/sbin:/sbin");
  EXPECT_EQ(tool_path_from(dirs, ""), "/h/.bun/bin:/h/.local/bin:/usr/bin:");
  // A home folder with a colon in its name would split into two entries: PATH alone.
  EXPECT_EQ(tool_path_from({"/h:x/.bun/bin", "/usr/bin"}, "/a"), "/a");
  EXPECT_EQ(tool_path_from({"/h:x/.bun/bin"}, std::nullopt), "/usr/bin:/bin:/usr/sbin:/sbin");
}

TEST(ToolPath, FollowsTheHomeFolderAndPath) {
  ScopedEnv home("HOME", "/home/someone");
  ScopedEnv path("PATH", std::nullopt);
  EXPECT_EQ(tool_path(),
            "/home/someone/.bun/bin:/home/someone/.local/bin:/opt/homebrew/bin:/usr/local/bin:"
            "/usr/bin:/usr/bin:/bin:/usr/sbin:/sbin");
}

class FindBun : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("norv-find-bun-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path make_file(const std::filesystem::path& relative) {
    std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    return path;
  }
  std::filesystem::path root_;
};

TEST_F(FindBun, FirstRegularFileInOrder) {
  ScopedEnv home("HOME", (root_ / "home").c_str());
  std::string path_env = (root_ / "p1").string() + ":" + (root_ / "p2").string();
  ScopedEnv path("PATH", path_env.c_str());
  ScopedEnv bun_path("BUN_PATH", std::nullopt);

  EXPECT_EQ(find_bun(root_ / "res"), std::nullopt);
  auto on_path = make_file("p2/bun");
  EXPECT_EQ(find_bun(root_ / "res"), on_path);
  std::filesystem::create_directories(root_ / "p1" / "bun");  // a folder is no program
  EXPECT_EQ(find_bun(root_ / "res"), on_path);
  auto in_home = make_file("home/.local/bin/bun");
  EXPECT_EQ(find_bun(root_ / "res"), in_home);
  auto bundled = make_file("res/bun/bun");
  EXPECT_EQ(find_bun(root_ / "res"), bundled);
  EXPECT_EQ(find_bun(std::nullopt), in_home);
  auto named = make_file("named-bun");
  ScopedEnv set_bun_path("BUN_PATH", named.c_str());
  EXPECT_EQ(find_bun(root_ / "res"), named);
}

// A relative BUN_PATH names a file of the start folder, and comes back as that file's
// full path: a child started in another folder runs the same file.
TEST_F(FindBun, RelativeBunPathIsTakenAgainstTheStartFolder) {
  std::string name = "norv-test-bun-" + std::to_string(getpid());
  std::ofstream(start_folder() / name) << "#!/bin/sh\n";
  ScopedEnv bun_path("BUN_PATH", name.c_str());
  auto found = find_bun(std::nullopt);
  std::filesystem::remove(start_folder() / name);
  EXPECT_EQ(found, start_folder() / name);
}

TEST_F(FindBun, ALinkCountsByItsTarget) {
  ScopedEnv home("HOME", (root_ / "home").c_str());
  ScopedEnv path("PATH", (root_ / "p").c_str());
  ScopedEnv bun_path("BUN_PATH", std::nullopt);
  auto target = make_file("real-bun");
  std::filesystem::create_directories(root_ / "p");
  std::filesystem::create_symlink(root_ / "missing", root_ / "p" / "bun");
  EXPECT_EQ(find_bun(std::nullopt), std::nullopt);
  std::filesystem::remove(root_ / "p" / "bun");
  std::filesystem::create_symlink(target, root_ / "p" / "bun");
  EXPECT_EQ(find_bun(std::nullopt), root_ / "p" / "bun");
}

TEST(FindOnPath, NeedsARegularFileAndTakesRelativeEntriesAgainstTheStartFolder) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "bin" / "folder-named-tool");
  std::ofstream(dir.path() / "bin" / "tool") << "not executable, still counts";
  std::filesystem::create_symlink(dir.path() / "bin" / "tool", dir.path() / "bin" / "linked");
  std::string path = "/nonexistent::" + (dir.path() / "bin").string();
  {
    ScopedEnv env("PATH", path);
    EXPECT_TRUE(find_on_path("tool").has_value());
    EXPECT_TRUE(find_on_path("linked").has_value());
    EXPECT_FALSE(find_on_path("folder-named-tool").has_value());
    EXPECT_FALSE(find_on_path("missing").has_value());
  }
  {
    // A relative entry is the start folder's, whatever folder the client is in now.
    std::filesystem::path relative = std::filesystem::relative(dir.path() / "bin", start_folder());
    ScopedEnv env("PATH", relative.string());
    EXPECT_EQ(find_on_path("tool"), start_folder() / relative / "tool");
  }
  ScopedEnv unset("PATH", std::nullopt);
  EXPECT_FALSE(find_on_path("tool").has_value());
}

}  // namespace
}  // namespace norv
