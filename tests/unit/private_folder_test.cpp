// The client's own folders are the user's alone: made 0700, narrowed when others may reach
// into them, and nothing else is changed (a link's target, another account's folder, the
// parents that were there).
#include "base/private_folder.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <string>

namespace norv {
namespace {

namespace fs = std::filesystem;

// Owner ids for the pure table: the user the step is judged for, another account, and nobody,
// which the on-disk tests also chown to.
constexpr uid_t FOLDER_USER = 1000;
constexpr uid_t FOLDER_STRANGER = 1001;
constexpr uid_t FOLDER_NOBODY = 65534;

// private_folder_step judges from what was found (link or not, folder or not, owner, mode), the
// user, and whether the folder was made just now. A folder of the user's that lets the group or
// others in is set to the owner's bits alone, dropping setgid, so 0755 becomes 0700 and 0555
// becomes 0500. An existing 0500 is kept, but one made just now is raised to 0700. A link, another
// account's folder or a file gets a kind of its own.
TEST(PrivateFolder, WhatIsDoneWithWhatIsFound) {
  struct Case {
    const char* name;
    FolderFound found;
    bool made_now;
    FolderStepKind kind;
    mode_t mode;
  };
  const FolderStepKind keep = FolderStepKind::keep;
  const FolderStepKind set = FolderStepKind::set_mode;
  const Case cases[] = {
      {"made now as asked", {false, true, FOLDER_USER, 0700}, true, keep, 0},
      {"made now, the umask took the owner's write",
       {false, true, FOLDER_USER, 0500},
       true,
       set,
       0700},
      {"there, readable by all", {false, true, FOLDER_USER, 0755}, false, set, 0700},
      {"there, readable by the group", {false, true, FOLDER_USER, 0750}, false, set, 0700},
      {"there, others may only pass", {false, true, FOLDER_USER, 0701}, false, set, 0700},
      {"there, others may write", {false, true, FOLDER_USER, 0777}, false, set, 0700},
      {"there, setgid and open to the group", {false, true, FOLDER_USER, 02770}, false, set, 0700},
      {"there, already private", {false, true, FOLDER_USER, 0700}, false, keep, 0},
      {"there, private and read-only: not widened",
       {false, true, FOLDER_USER, 0500},
       false,
       keep,
       0},
      {"there, private, sticky", {false, true, FOLDER_USER, 01700}, false, keep, 0},
      {"there, the owner's bits kept", {false, true, FOLDER_USER, 0555}, false, set, 0500},
      {"a link", {true, false, FOLDER_USER, 0777}, false, FolderStepKind::leave_link, 0},
      {"another account's folder",
       {false, true, FOLDER_STRANGER, 0755},
       false,
       FolderStepKind::leave_not_ours,
       0},
      {"a file", {false, false, FOLDER_USER, 0644}, false, FolderStepKind::not_a_folder, 0},
  };
  for (const Case& c : cases) {
    FolderStep step = private_folder_step(c.found, FOLDER_USER, c.made_now);
    EXPECT_EQ(step.kind, c.kind) << c.name;
    // The mode only means something for set_mode, so only then is it compared.
    if (c.kind == set) {
      EXPECT_EQ(step.mode, c.mode) << c.name;
    }
  }
}

// A folder of its own under /tmp, readable by all as a home folder often is, and the umask
// of a usual session; both restored at the end.
class PrivateFolderOnDisk : public ::testing::Test {
 protected:
  // mkdtemp makes the folder 0700; it is opened to 0755 to stand for a home folder, and the old
  // umask is saved for TearDown.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "norv-private-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    ASSERT_EQ(::chmod(home_.c_str(), 0755), 0);
    // umask returns the mask it replaces, which TearDown puts back.
    old_mask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(old_mask_);
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }
  // lstat makes a link report its own mode, not its target's; 07777 drops the file-type bits.
  static mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }

  fs::path home_;
  mode_t old_mask_ = 0;
};

TEST_F(PrivateFolderOnDisk, MissingFolderAndParentsAreMadePrivate) {
  const fs::path app = home_ / ".local" / "share" / "com.quorimtal.norv";
  // 0277 also masks the owner's write, so 0700 under both masks shows that the modes are not left
  // to the umask.
  for (mode_t mask : {mode_t{022}, mode_t{0277}}) {
    ::umask(mask);
    ASSERT_TRUE(make_private_folder(app).ok()) << "umask " << mask;
    // The home folder already existed, so it is only passed through.
    EXPECT_EQ(mode_of(home_), 0755u) << "the home folder is left as it was";
    for (const fs::path& made : {home_ / ".local", home_ / ".local" / "share", app})
      EXPECT_EQ(mode_of(made), 0700u) << made << ", umask " << mask;
    // .local is removed so the next umask starts from nothing again.
    fs::remove_all(home_ / ".local");
  }
}

TEST_F(PrivateFolderOnDisk, AFolderOpenToOthersIsNarrowedAndItsParentLeft) {
  const fs::path share = home_ / "share";
  const fs::path app = share / "com.quorimtal.norv";
  fs::create_directories(app / "webkit");
  for (const fs::path& folder : {share, app, app / "webkit"}) ::chmod(folder.c_str(), 0755);
  std::ofstream(app / "webkit" / "cookies.sqlite") << "session";

  // The existing 0755 app folder is narrowed to 0700, because the others' read and pass bits would
  // reach everything inside it.
  ASSERT_TRUE(make_private_folder(app).ok());
  EXPECT_EQ(mode_of(app), 0700u);
  // share was there before, so it keeps its mode.
  EXPECT_EQ(mode_of(share), 0755u);
  EXPECT_EQ(mode_of(app / "webkit"), 0755u) << "what lies inside is reached only through it";
  // The folder is already 0700, so a second call changes nothing and still succeeds.
  ASSERT_TRUE(make_private_folder(app).ok()) << "a second run finds nothing to do";
  EXPECT_EQ(mode_of(app), 0700u);
}

TEST_F(PrivateFolderOnDisk, ALinkOnTheWayIsFollowedButTheFolderItselfIsNever) {
  const fs::path elsewhere = home_ / "dotfiles";
  fs::create_directories(elsewhere / "config");
  ::chmod((elsewhere / "config").c_str(), 0755);
  // .config is a link on the way to the app folder; make_private_folder goes through it and makes
  // the app folder inside the target.
  fs::create_directory_symlink(elsewhere / "config", home_ / ".config");
  const fs::path app = home_ / ".config" / "com.quorimtal.norv";
  ASSERT_TRUE(make_private_folder(app).ok());
  EXPECT_EQ(mode_of(elsewhere / "config" / "com.quorimtal.norv"), 0700u);
  // The link's target is a parent that was there before, so it keeps 0755.
  EXPECT_EQ(mode_of(elsewhere / "config"), 0755u);

  // The app folder itself a link: what it points to keeps its mode.
  const fs::path target = home_ / "kept-as-set";
  fs::create_directory(target);
  ::chmod(target.c_str(), 0755);
  const fs::path linked = home_ / "cache";
  fs::create_directory_symlink(target, linked);
  // Here the app path itself is the link: it is refused with an error and the target is untouched.
  Status made = make_private_folder(linked);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(),
            linked.string() + " is a symbolic link; Norv leaves what it points to as it is");
  EXPECT_EQ(mode_of(target), 0755u);
}

// A user who is not root may pass through a parent that they cannot read (as a /home at
// 0711): as root (who reads any folder) the test makes the folder as nobody, in a child.
TEST_F(PrivateFolderOnDisk, ParentsThatMayOnlyBePassedAreEnough) {
  const fs::path passed = home_ / "passed";
  const fs::path app = passed / "com.quorimtal.norv";
  fs::create_directory(passed);
  if (::geteuid() != 0) {
    // 0311 allows writing and passing but not reading, so the folder can be made inside without
    // listing the parent.
    ASSERT_EQ(::chmod(passed.c_str(), 0311), 0);
    Status made = make_private_folder(app);
    ::chmod(passed.c_str(), 0755);
    ASSERT_TRUE(made.ok()) << made.error();
  } else {
    // Root can read any folder, so the parent is given to nobody and the folder is made by a child
    // running as nobody.
    ASSERT_EQ(::chown(passed.c_str(), FOLDER_NOBODY, FOLDER_NOBODY), 0);
    ASSERT_EQ(::chmod(passed.c_str(), 0311), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Groups, then gid, then uid: once the uid is nobody the gid could no longer be changed.
      // Exit 2 means the drop failed; 1 means the folder wasn't made.
      if (::setgroups(0, nullptr) != 0 || ::setgid(FOLDER_NOBODY) != 0 ||
          ::setuid(FOLDER_NOBODY) != 0)
        ::_exit(2);
      ::_exit(make_private_folder(app).ok() ? 0 : 1);
    }
    int status = -1;
    // Polls without blocking, up to 500 × 10 ms = 5 s, so a stuck child can't hang the test.
    for (int i = 0; i < 500 && ::waitpid(child, &status, WNOHANG) == 0; ++i) ::usleep(10'000);
    // If the child is still running after the wait, it is killed and reaped before the test fails.
    if (::waitpid(child, &status, WNOHANG) == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      FAIL() << "the child making the folder as nobody did not end within 5 s";
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "as nobody, the folder was not made (status " << status << ")";
  }
  EXPECT_EQ(mode_of(app), 0700u);
}

TEST_F(PrivateFolderOnDisk, WhatCannotBeMadeSaysWhy) {
  std::ofstream(home_ / "plain") << "x";
  // A path through a plain file fails with the OS error ENOTDIR (20) and names the path.
  Status inside_a_file = make_private_folder(home_ / "plain" / "com.quorimtal.norv");
  ASSERT_FALSE(inside_a_file.ok());
  EXPECT_EQ(inside_a_file.error(),
            "couldn't make " + (home_ / "plain").string() +
                "/com.quorimtal.norv private: Not a directory (os error 20)");
  // A plain file at the path itself is refused and keeps 0644: the stream's 0666 under the 022
  // umask from SetUp.
  Status a_file = make_private_folder(home_ / "plain");
  ASSERT_FALSE(a_file.ok());
  EXPECT_EQ(a_file.error(), (home_ / "plain").string() + " is not a folder");
  EXPECT_EQ(mode_of(home_ / "plain"), 0644u);
}

TEST_F(PrivateFolderOnDisk, AnotherAccountsFolderIsLeftAlone) {
  // Only root can chown to another uid, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another account needs root";
  const fs::path theirs = home_ / "theirs";
  fs::create_directory(theirs);
  ::chmod(theirs.c_str(), 0755);
  ASSERT_EQ(::chown(theirs.c_str(), FOLDER_NOBODY, FOLDER_NOBODY), 0);
  Status made = make_private_folder(theirs);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), theirs.string() + " belongs to another account; Norv leaves it as it is");
  EXPECT_EQ(mode_of(theirs), 0755u);
}

}  // namespace
}  // namespace norv
