// The client's folders are used only when they are the user's alone: a link in their place,
// another account's folder, a way to them that others may change or anything of another
// account's inside them ends the run, before anything is made there; a folder that could
// not be made for another reason is only logged.
#include "client/app_folders.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "base/folder_contents.h"
#include "base/group_members.h"
#include "base/posix_acl.h"
#include "scoped_env.h"
#include "shared_group.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

constexpr uid_t CLAIM_USER = 1000;
constexpr uid_t CLAIM_STRANGER = 1001;
constexpr uid_t CLAIM_NOBODY = 65534;

std::string claim_refusal_of(const fs::path& path) {
  return "Norv won't use " + path.string() +
         ": it must belong to you and no one else may change it.";
}

// Every path under `folder`, links not followed, with what each is and what a file holds.
std::map<std::string, std::string> claimed_tree(const fs::path& folder) {
  std::map<std::string, std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const fs::path& path = it->path();
    std::string what = "folder";
    if (fs::is_symlink(fs::symlink_status(path))) {
      what = "link to " + fs::read_symlink(path).string();
    } else if (fs::is_regular_file(fs::symlink_status(path))) {
      std::ostringstream text;
      text << std::ifstream(path).rdbuf();
      what = "file: " + text.str();
    }
    found[path.string()] = what;
  }
  return found;
}

mode_t claimed_mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(FolderContents, WhatMayLieInside) {
  struct Case {
    const char* name;
    EntryFound found;
    bool group_alone;
    EntryStepKind kind;
    mode_t mode;
  };
  const Case cases[] = {
      {"the user's file", {CLAIM_USER, CLAIM_USER, S_IFREG | 0644}, false, EntryStepKind::keep, 0},
      {"the user's folder, group write of a private group",
       {CLAIM_USER, CLAIM_USER, S_IFDIR | 0775},
       true,
       EntryStepKind::keep,
       0},
      {"the user's file, group write of a shared group",
       {CLAIM_USER, 100, S_IFREG | 0664},
       false,
       EntryStepKind::narrow,
       0644},
      {"the user's folder open to all, sticky",
       {CLAIM_USER, CLAIM_USER, S_IFDIR | 01777},
       true,
       EntryStepKind::narrow,
       01775},
      {"the user's link", {CLAIM_USER, CLAIM_USER, S_IFLNK | 0777}, false, EntryStepKind::keep, 0},
      {"another account's file, private",
       {CLAIM_STRANGER, CLAIM_STRANGER, S_IFREG | 0600},
       true,
       EntryStepKind::refuse,
       0},
      {"another account's link",
       {CLAIM_STRANGER, 0, S_IFLNK | 0777},
       false,
       EntryStepKind::refuse,
       0},
      {"root's file", {0, 0, S_IFREG | 0644}, false, EntryStepKind::keep, 0},
      {"root's file others may write", {0, 0, S_IFREG | 0666}, false, EntryStepKind::refuse, 0},
      {"root's folder, group write of root's group alone",
       {0, 0, S_IFDIR | 0775},
       true,
       EntryStepKind::keep,
       0},
  };
  for (const Case& c : cases) {
    const EntryStep step = entry_step(c.found, CLAIM_USER, c.group_alone);
    EXPECT_EQ(step.kind, c.kind) << c.name;
    if (c.kind == EntryStepKind::narrow) {
      EXPECT_EQ(step.mode, c.mode) << c.name;
    }
  }
}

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
    ScopedEnv home("HOME", (shared / "home").string());
    ScopedEnv runtime("XDG_RUNTIME_DIR", (shared / "run").string());
    const auto before = claimed_tree(root.path());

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
    } else {
      EXPECT_EQ(claimed_tree(root.path()), before) << c.name << ": made before the refusal";
    }
  }
}

// Judged before anything is made: a chain of folders still to make, through a link of
// another account's, is not made where the link points.
TEST(AppFolders, NothingIsMadeThroughAnotherAccountsLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another account needs root";
  TempDir root;
  ASSERT_FALSE(root.path().empty());
  const fs::path theirs = root.path() / "theirs";
  fs::create_directory(theirs);
  ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
  ASSERT_EQ(::chown(theirs.c_str(), CLAIM_NOBODY, CLAIM_NOBODY), 0);
  fs::create_directory_symlink(theirs, root.path() / "home");
  ASSERT_EQ(::lchown((root.path() / "home").c_str(), CLAIM_NOBODY, CLAIM_NOBODY), 0);
  ScopedEnv data_home("XDG_DATA_HOME", (root.path() / "home" / "share").string());

  const fs::path data = root.path() / "home" / "share" / "com.quorimtal.norv";
  EXPECT_EQ(claim_app_folder(data), claim_refusal_of(data));
  EXPECT_TRUE(fs::is_empty(theirs));
}

// What another account left inside a folder of the client, as root gives it to nobody; the
// folder is the user's and private (an earlier start narrowed it) or still open to all.
struct InsideCase {
  const char* name;
  // Places what the case is about in the folder; returns the entry to be named (empty:
  // the folder is used).
  std::function<fs::path(const fs::path& folder, const fs::path& outside)> place;
  mode_t folder_mode = 0700;
};

fs::path given_to_nobody(const fs::path& path) {
  EXPECT_EQ(::lchown(path.c_str(), CLAIM_NOBODY, CLAIM_NOBODY), 0) << path;
  return path;
}

const InsideCase INSIDE_CASES[] = {
    {"another account's file",
     [](const fs::path& folder, const fs::path&) {
       std::ofstream(folder / "desktop.json") << R"({"server":"http://127.0.0.1:9"})";
       return given_to_nobody(folder / "desktop.json");
     }},
    {"another account's file, the folder still open to all",
     [](const fs::path& folder, const fs::path&) {
       std::ofstream(folder / "server.json") << "{}";
       return given_to_nobody(folder / "server.json");
     },
     0777},
    {"another account's hard link, deep inside",
     [](const fs::path& folder, const fs::path& outside) {
       std::ofstream(outside / "cookies") << "theirs";
       given_to_nobody(outside / "cookies");
       fs::create_directories(folder / "webkit" / "storage");
       fs::create_hard_link(outside / "cookies", folder / "webkit" / "storage" / "cookies.sqlite");
       return folder / "webkit" / "storage" / "cookies.sqlite";
     }},
    {"another account's link in place of the tray icon",
     [](const fs::path& folder, const fs::path& outside) {
       fs::create_directory(folder / "tray");
       fs::create_symlink(outside / "mine.txt", folder / "tray" / "norv-tray.png");
       return given_to_nobody(folder / "tray" / "norv-tray.png");
     }},
    {"another account's empty folder",
     [](const fs::path& folder, const fs::path&) {
       fs::create_directory(folder / "this-computer");
       return given_to_nobody(folder / "this-computer");
     }},
    {"the user's own hard link and link: used",
     [](const fs::path& folder, const fs::path& outside) {
       fs::create_hard_link(outside / "mine.txt", folder / "notes.txt");
       fs::create_symlink(outside / "mine.txt", folder / "linked.txt");
       return fs::path();
     }},
    {"the user's own, open to all: narrowed and used",
     [](const fs::path& folder, const fs::path&) {
       fs::create_directories(folder / "this-computer" / "runtime");
       std::ofstream(folder / "this-computer" / "runtime" / "server.json") << "{}";
       ::chmod((folder / "this-computer" / "runtime" / "server.json").c_str(), 0666);
       ::chmod((folder / "this-computer").c_str(), 01777);
       return fs::path();
     }},
};

TEST(AppFolders, UsedOnlyWhenAllInsideIsTheUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
  struct Kind {
    const char* name;
    const char* variable;  // the folder is in the folder it names
    const char* folder_name;
  };
  const Kind kinds[] = {
      {"config", "XDG_CONFIG_HOME", "com.quorimtal.norv"},
      {"data", "XDG_DATA_HOME", "com.quorimtal.norv"},
      {"cache", "XDG_CACHE_HOME", "com.quorimtal.norv"},
      {"the agent's", "HOME", ".norv"},
      {"runtime", "XDG_RUNTIME_DIR", "com.quorimtal.norv"},
  };
  for (const Kind& kind : kinds) {
    for (const InsideCase& inside : INSIDE_CASES) {
      const std::string name = std::string(kind.name) + ", " + inside.name;
      TempDir root;
      ASSERT_FALSE(root.path().empty());
      std::map<std::string, ScopedEnv> env;
      for (const char* variable :
           {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "HOME", "XDG_RUNTIME_DIR"}) {
        fs::create_directory(root.path() / variable);
        env.try_emplace(variable, variable, (root.path() / variable).string());
      }
      const fs::path outside = root.path() / "outside";
      fs::create_directory(outside);
      std::ofstream(outside / "mine.txt") << "mine";
      const fs::path folder = root.path() / kind.variable / kind.folder_name;
      fs::create_directory(folder);
      ASSERT_EQ(::chmod(folder.c_str(), inside.folder_mode), 0);
      const fs::path entry = inside.place(folder, outside);
      const auto before = claimed_tree(root.path());

      std::optional<std::string> refusal = claim_app_folders();
      if (entry.empty()) {
        EXPECT_EQ(refusal, std::nullopt) << name;
        if (fs::exists(folder / "notes.txt")) {
          EXPECT_EQ(claimed_mode_of(folder / "notes.txt"), 0644u) << name << ": left as it was";
        }
        if (fs::exists(folder / "this-computer")) {
          // Others' write is gone (group write stays when the group is the user's alone).
          EXPECT_EQ(claimed_mode_of(folder / "this-computer") & 07757, 01755u) << name;
          EXPECT_EQ(claimed_mode_of(folder / "this-computer" / "runtime" / "server.json") & 0757,
                    0644u)
              << name;
        }
        continue;
      }
      EXPECT_EQ(refusal, claim_refusal_of(entry)) << name;
      // Nothing read or written there, nor where a link leads.
      for (const auto& [path, what] : claimed_tree(root.path())) {
        if (fs::path(path).parent_path() == root.path()) continue;  // other folders made
        if (path.starts_with(folder.string()) || path.starts_with(outside.string())) {
          EXPECT_EQ(before.count(path) ? before.at(path) : "new", what) << name << ": " << path;
        }
      }
      EXPECT_EQ(claimed_mode_of(folder), 0700u) << name;
    }
  }
}

// Group write inside a client folder stays only where it is the user's own: the user's
// private group, and no access ACL naming anyone else (its group bits are then the mask of
// their rights). A file another account was let write through an ACL loses group write, so
// the entry can no longer write either.
TEST(AppFolders, AnAclGrantInsideIsTakenAway) {
  if (!is_owners_private_group(getegid(), geteuid())) GTEST_SKIP() << testing::NOT_A_PRIVATE_GROUP;
  TempDir root;
  ASSERT_FALSE(root.path().empty());
  std::map<std::string, ScopedEnv> env;
  for (const char* variable :
       {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "HOME", "XDG_RUNTIME_DIR"}) {
    fs::create_directory(root.path() / variable);
    env.try_emplace(variable, variable, (root.path() / variable).string());
  }
  const fs::path folder = root.path() / "XDG_DATA_HOME" / "com.quorimtal.norv";
  fs::create_directory(folder);
  const fs::path plain = folder / "plain.txt";
  const fs::path granted = folder / "granted.txt";
  for (const fs::path& file : {plain, granted}) {
    std::ofstream(file) << "mine";
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
  }
  const std::string acl = encode_posix_acl({{AclTag::user_obj, 6, 0},
                                            {AclTag::user, 6, 65534},
                                            {AclTag::group_obj, 6, 0},
                                            {AclTag::mask, 6, 0},
                                            {AclTag::other, 4, 0}});
  if (::setxattr(granted.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << "the test folder's file system keeps no ACLs";
  ASSERT_EQ(read_access_acl(granted.string()), AccessAcl::names_others);

  EXPECT_EQ(claim_app_folders(), std::nullopt);
  EXPECT_EQ(claimed_mode_of(plain), 0664u) << "the user's private group keeps its write";
  EXPECT_EQ(claimed_mode_of(granted), 0644u) << "the ACL's mask keeps write for the entry";
}

}  // namespace
}  // namespace norv
