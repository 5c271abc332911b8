#include "base/find_program.h"
#include "base/child_process.h"
#include "base/folder_trust.h"
#include "base/group_members.h"
#include "base/start_folder.h"
#include "private_temp_dir.h"
#include "scoped_env.h"
#include "shared_group.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace norv {
namespace {

TEST(ToolPath, Table) {
  const std::vector<std::string> dirs = {"/h/.bun/bin", "/h/.local/bin", "/usr/bin"};
  EXPECT_EQ(tool_path_from(dirs, "/a:/b"), "/h/.bun/bin:/h/.local/bin:/usr/bin:/a:/b");
  EXPECT_EQ(tool_path_from(dirs, std::nullopt),
            "/h/.bun/bin:/h/.local/bin:/usr/bin:/usr/bin:/bin:/usr/sbin:/sbin");
  // Relative and empty entries would name folders of wherever a child runs: they go, and a
  // PATH with nothing else counts as unset.
  EXPECT_EQ(tool_path_from(dirs, "node_modules/.bin::/a:.:/b:"),
            "/h/.bun/bin:/h/.local/bin:/usr/bin:/a:/b");
  EXPECT_EQ(tool_path_from(dirs, ""),
            "/h/.bun/bin:/h/.local/bin:/usr/bin:/usr/bin:/bin:/usr/sbin:/sbin");
  // A home folder with a colon in its name would split into two entries: PATH alone.
  EXPECT_EQ(tool_path_from({"/h:x/.bun/bin", "/usr/bin"}, "/a"), "/a");
  EXPECT_EQ(tool_path_from({"/h:x/.bun/bin", "/usr/bin"}, "bin:/a:"), "/a");
  EXPECT_EQ(tool_path_from({"/h:x/.bun/bin"}, std::nullopt), "/usr/bin:/bin:/usr/sbin:/sbin");
  EXPECT_EQ(tool_path_from({"/h:x/.bun/bin"}, "."), "/usr/bin:/bin:/usr/sbin:/sbin");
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
  // A Bun is taken only from folders that no one else may write, which /tmp is not.
  void SetUp() override { root_ = temp_.path(); }
  std::filesystem::path make_file(const std::filesystem::path& relative) {
    std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    return path;
  }
  // The lookup as a line to compare: the path checked, the sentence, or "none".
  static std::string outcome(const Result<std::optional<FoundBun>>& found) {
    if (!found) return found.error();
    return *found ? (*found)->checked.string() : "none";
  }
  testing::PrivateTempDir temp_;
  std::filesystem::path root_;
};

TEST_F(FindBun, FirstRegularFileInOrder) {
  ScopedEnv home("HOME", (root_ / "home").c_str());
  std::string path_env = (root_ / "p1").string() + ":" + (root_ / "p2").string();
  ScopedEnv path("PATH", path_env.c_str());
  ScopedEnv bun_path("BUN_PATH", std::nullopt);

  EXPECT_EQ(outcome(find_bun(root_ / "res")), "none");
  auto on_path = make_file("p2/bun");
  EXPECT_EQ(outcome(find_bun(root_ / "res")), on_path.string());
  std::filesystem::create_directories(root_ / "p1" / "bun");  // a folder is no program
  EXPECT_EQ(outcome(find_bun(root_ / "res")), on_path.string());
  auto in_home = make_file("home/.local/bin/bun");
  EXPECT_EQ(outcome(find_bun(root_ / "res")), in_home.string());
  auto bundled = make_file("res/bun/bun");
  EXPECT_EQ(outcome(find_bun(root_ / "res")), bundled.string());
  EXPECT_EQ(outcome(find_bun(std::nullopt)), in_home.string());
  auto named = make_file("named-bun");
  ScopedEnv set_bun_path("BUN_PATH", named.c_str());
  EXPECT_EQ(outcome(find_bun(root_ / "res")), named.string());
}

// A relative BUN_PATH names a file of the start folder, and comes back as that file's
// full path: a child started in another folder runs the same file.
TEST_F(FindBun, RelativeBunPathIsTakenAgainstTheStartFolder) {
  std::string name = "norv-test-bun-" + std::to_string(getpid());
  std::ofstream(start_folder() / name) << "#!/bin/sh\n";
  ScopedEnv bun_path("BUN_PATH", name.c_str());
  auto found = find_bun(std::nullopt);
  std::filesystem::remove(start_folder() / name);
  EXPECT_EQ(outcome(found), (start_folder() / name).string());
}

TEST_F(FindBun, ALinkCountsByItsTarget) {
  ScopedEnv home("HOME", (root_ / "home").c_str());
  ScopedEnv path("PATH", (root_ / "p").c_str());
  ScopedEnv bun_path("BUN_PATH", std::nullopt);
  auto target = make_file("real-bun");
  std::filesystem::create_directories(root_ / "p");
  std::filesystem::create_symlink(root_ / "missing", root_ / "p" / "bun");
  EXPECT_EQ(outcome(find_bun(std::nullopt)), "none");
  std::filesystem::remove(root_ / "p" / "bun");
  std::filesystem::create_symlink(target, root_ / "p" / "bun");
  // It comes back as what was checked, so the file run is the file checked, and as the
  // link it was found by: the name it runs under, which a version manager's shim reads.
  auto found = find_bun(std::nullopt);
  ASSERT_TRUE(found && *found) << outcome(found);
  EXPECT_EQ(**found, (FoundBun{root_ / "p" / "bun", target}));
  ScopedEnv named("BUN_PATH", (root_ / "p" / "bun").c_str());
  found = find_bun(std::nullopt);
  ASSERT_TRUE(found && *found) << outcome(found);
  EXPECT_EQ(**found, (FoundBun{root_ / "p" / "bun", target}));
}

// Bun runs with the user's rights: one that others may have planted or changed is passed
// over for the next, and refused when none is left or when BUN_PATH names it. Another
// account's Bun is one of nobody's when the tests can make it.
TEST_F(FindBun, OnlyABunNoOneElseMayChange) {
  ScopedEnv home("HOME", (root_ / "home").c_str());
  const auto good = make_file("good/bun");
  const auto open = make_file("open/bun");
  ASSERT_EQ(chmod((root_ / "open").c_str(), 0777), 0);
  // Its group has a member besides the user (nogroup as root), or else anyone may write it.
  const auto group = make_file("group/bun");
  ASSERT_EQ(chmod(group.c_str(), 0755), 0);
  testing::open_to_others(group);
  // Under umask 002, with the user's private group (root's own as root).
  const auto own_group = make_file("own-group/bun");
  const bool private_group = is_owners_private_group(getegid(), geteuid());
  ASSERT_EQ(chmod(own_group.c_str(), 0775), 0);
  ASSERT_EQ(chmod((root_ / "own-group").c_str(), 0775), 0);
  const auto mine_in_shared = make_file("shared/mine/bun");
  make_file("shared/theirs/bun");
  ASSERT_EQ(chmod((root_ / "shared").c_str(), 01777), 0);
  const auto theirs = make_file("theirs/bun");
  const bool other_account = geteuid() == 0 && chown(theirs.c_str(), 65534, 65534) == 0 &&
                             chown((root_ / "shared" / "theirs").c_str(), 65534, 65534) == 0;
  const std::string relative_good =
      std::filesystem::relative(root_ / "good", start_folder()).string();
  // What the lookup finds without PATH: "none", unless the system has a Bun of its own.
  const std::string none = [] {
    ScopedEnv path("PATH", std::nullopt);
    ScopedEnv bun_path("BUN_PATH", std::nullopt);
    return outcome(find_bun(std::nullopt));
  }();
  auto dir = [&](const char* name) { return (root_ / name).string(); };
  auto refused = [](const std::filesystem::path& folder) {
    return untrusted_path_text(folder.string());
  };
  struct Case {
    std::string name;
    std::string path_env;
    std::optional<std::string> bun_path;
    std::string want;
  };
  std::vector<Case> cases = {
      {"a folder anyone may write, then a good one",
       dir("open") + ":" + dir("good"),
       {},
       good.string()},
      {"only a folder anyone may write", dir("open"), {}, refused(root_ / "open")},
      {"a file the group may change", dir("group") + ":" + dir("good"), {}, good.string()},
      {"only a file the group may change", dir("group"), {}, refused(group)},
      // Bun itself reads nothing from the folders above it: the sticky bit keeps others
      // from renaming what is the user's there.
      {"a folder of mine in a sticky folder anyone may write",
       dir("shared/mine"),
       {},
       mine_in_shared.string()},
      {"BUN_PATH in a folder anyone may write", dir("good"), open.string(),
       refused(root_ / "open")},
      {"BUN_PATH that is no file", dir("good"), dir("nothing"), good.string()},
      {"a relative entry to a good folder", relative_good, {}, none},
      {"an empty entry and a relative one", ":" + relative_good + ":", {}, none},
  };
  if (other_account) {
    cases.push_back({"another account's, then a good one",
                     dir("theirs") + ":" + dir("good"),
                     {},
                     good.string()});
    cases.push_back({"only another account's", dir("theirs"), {}, refused(theirs)});
    cases.push_back({"another account's folder in a sticky folder anyone may write",
                     dir("shared/theirs"),
                     {},
                     refused(root_ / "shared" / "theirs")});
  }
  if (private_group)
    cases.push_back({"0775 with my private group", dir("own-group"), {}, own_group.string()});
  for (const Case& c : cases) {
    ScopedEnv path("PATH", c.path_env);
    ScopedEnv bun_path("BUN_PATH", c.bun_path);
    EXPECT_EQ(outcome(find_bun(std::nullopt)), c.want) << c.name;
  }
  if (!other_account) GTEST_SKIP() << "another account's Bun needs root to make";
  if (!private_group) GTEST_SKIP() << testing::NOT_A_PRIVATE_GROUP;
}

// An access ACL that names someone makes the group bits its mask: a folder at 0755 with the
// user's private group (root's as root) given `setfacl -m u:nobody:rwx` shows 0775, and
// nobody may write into it. A Bun there, or below it, or a Bun given such an entry is
// passed over, and refused when BUN_PATH names it; a named entry without write is no grant.
TEST_F(FindBun, AnAclGrantOnItsWayIsRefused) {
  const auto setfacl = find_on_path("setfacl");
  if (!setfacl) GTEST_SKIP() << "no setfacl (tools/setup.sh installs the acl package)";
  // Without it the group bits would refuse the folder whatever its ACL says.
  if (!is_owners_private_group(getegid(), geteuid())) GTEST_SKIP() << testing::NOT_A_PRIVATE_GROUP;
  ScopedEnv home("HOME", (root_ / "home").c_str());
  const auto good = make_file("good/bun");
  struct Case {
    std::string name;
    std::filesystem::path bun;      // made, folders 0755, itself 0755
    std::filesystem::path granted;  // given the entry
    std::string entry;              // setfacl's
    bool refused;
  };
  const Case cases[] = {
      {"a named user may write the folder", "user/bun", "user", "u:65534:rwx", true},
      {"a named group may write the folder", "group/bun", "group", "g:65534:rwx", true},
      {"a named user may write a folder above", "above/bin/bun", "above", "u:65534:rwx", true},
      {"a named user may write Bun itself", "file/bun", "file/bun", "u:65534:rw", true},
      {"a named user may only read the folder", "read/bun", "read", "u:65534:rx", false},
  };
  for (const Case& c : cases) {
    const auto bun = make_file(c.bun);
    for (auto at = bun; at != root_; at = at.parent_path())
      ASSERT_EQ(chmod(at.c_str(), 0755), 0) << at;
    ChildSpec spec;
    spec.program = *setfacl;
    spec.args = {"-m", c.entry, (root_ / c.granted).string()};
    spec.err = ChildOutput::pipe;
    auto done = run_to_end(spec, std::chrono::seconds(10));
    ASSERT_TRUE(done) << c.name << ": " << done.error();
    if (done->err.find("not supported") != std::string::npos)
      GTEST_SKIP() << "the test folder's file system keeps no ACLs: " << done->err;
    ASSERT_TRUE(done->status.success()) << c.name << ": " << done->err;
    struct stat info {};
    ASSERT_EQ(stat((root_ / c.granted).c_str(), &info), 0);
    // The mask shows as the group bits, with write when the entry has it.
    EXPECT_EQ((info.st_mode & S_IWGRP) != 0, c.refused) << c.name;
    ScopedEnv path("PATH", bun.parent_path().string() + ":" + good.parent_path().string());
    ScopedEnv no_bun_path("BUN_PATH", std::nullopt);
    EXPECT_EQ(outcome(find_bun(std::nullopt)), c.refused ? good.string() : bun.string()) << c.name;
    ScopedEnv bun_path("BUN_PATH", bun.c_str());
    EXPECT_EQ(outcome(find_bun(std::nullopt)),
              c.refused ? untrusted_path_text((root_ / c.granted).string()) : bun.string())
        << c.name;
  }
}

TEST(FindOnPath, NeedsARegularFileInAnAbsoluteEntry) {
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
    // A relative or empty entry would be a folder of wherever the client was started,
    // which may be anyone's: it is not looked in.
    const std::string planted = "norv-test-tool-" + std::to_string(getpid());
    std::ofstream(start_folder() / planted) << "";
    std::filesystem::path relative = std::filesystem::relative(dir.path() / "bin", start_folder());
    for (const std::string& entries : {relative.string(), std::string("./") + relative.string(),
                                       std::string(""), std::string(":"), std::string(".")}) {
      ScopedEnv env("PATH", entries);
      EXPECT_FALSE(find_on_path("tool").has_value()) << "PATH=" << entries;
      EXPECT_FALSE(find_on_path(planted).has_value()) << "PATH=" << entries;
    }
    std::filesystem::remove(start_folder() / planted);
  }
  ScopedEnv unset("PATH", std::nullopt);
  EXPECT_FALSE(find_on_path("tool").has_value());
}

TEST(PathEntries, OnlyAbsoluteOnes) {
  EXPECT_EQ(absolute_path_entries("node_modules/.bin:/usr/bin::.:/bin:"),
            (std::vector<std::string>{"/usr/bin", "/bin"}));
  EXPECT_TRUE(absolute_path_entries("").empty());
  EXPECT_EQ(absolute_path_entries("/"), (std::vector<std::string>{"/"}));
}

}  // namespace
}  // namespace norv
