// Whom this computer's server trusts: the listener on its port, the folders it runs from
// and the start-up launch.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "base/folder_trust.h"
#include "base/group_members.h"
#include "base/process_sockets.h"
#include "base/start_folder.h"
#include "local/local_state.h"
#include "local/port_owner.h"
#include "private_temp_dir.h"
#include "scoped_env.h"
#include "shared_group.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

// /proc/net/tcp and tcp6 as this (little-endian) machine writes them; 0xB8CE is 47310.
constexpr const char* TCP =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:B8CE 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
    "41234 1 0 100 0 0 10 0\n"
    "   1: 00000000:B8CE 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 "
    "41235 1 0 100 0 0 10 0\n"
    "   2: 0200007F:B8CE 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1002        0 "
    "41236 1 0 100 0 0 10 0\n"
    "   3: 0100007F:B8CF 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1003        0 "
    "41237 1 0 100 0 0 10 0\n"
    "   4: 0100007F:B8CE 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1004        0 "
    "41238 1 0 20 4 30 10 -1\n"
    "   5: garbage\n";
constexpr const char* TCP6 =
    "  sl  local_address                         remote_address                        st tx_queue "
    "rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000000000000:B8CE 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  1000        0 51000 1 0 100 0 0 10 0\n"
    "   1: 0000000000000000FFFF00000100007F:B8CE 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  1001        0 51001 1 0 100 0 0 10 0\n"
    "   2: 00000000000000000000000001000000:B8CE 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  1002        0 51002 1 0 100 0 0 10 0\n";

TEST(PortOwner, ListenersThatTakeLoopbackConnections) {
  // 127.0.0.1 and 0.0.0.0 reach it; 127.0.0.2, another port and a connection do not.
  EXPECT_EQ(loopback_listeners(TCP, 47310),
            (std::vector<ListeningSocket>{{41234, 1000}, {41235, 1001}}));
  EXPECT_EQ(loopback_listeners(TCP, 47311), (std::vector<ListeningSocket>{{41237, 1003}}));
  // :: and ::ffff:127.0.0.1 reach it; ::1 does not take 127.0.0.1's connections.
  EXPECT_EQ(loopback_listeners(TCP6, 47310),
            (std::vector<ListeningSocket>{{51000, 1000}, {51001, 1001}}));
  EXPECT_TRUE(loopback_listeners("", 47310).empty());
}

// One line of /proc/net/tcp or tcp6 as this (little-endian) machine writes it.
std::string tcp_line(const std::string& local, const std::string& remote, const char* state,
                     uid_t uid, uint64_t inode) {
  return "   7: " + local + " " + remote + " " + state +
         " 00000000:00000000 00:00000000 00000000  " + std::to_string(uid) + "        0 " +
         std::to_string(inode) + " 1 0 20 4 30 10 -1\n";
}

TEST(PortOwner, TheTablesLines) {
  const std::string text = tcp_line("0100007F:B8CE", "0100007F:9C40", "01", 1000, 41) +
                           tcp_line("0000000000000000FFFF00000100007F:B8CE",
                                    "00000000000000000000000000000000:0000", "0A", 1001, 42) +
                           tcp_line("00000000000000000000000001000000:B8CF",
                                    "00000000000000000000000000000000:0000", "0A", 0, 43) +
                           "   9: 0100007F:B8CE 0100007F:9C40 01 short\n" +
                           tcp_line("0100007F", "x", "01", 1, 1) +
                           tcp_line("0100007F:B8CE", "0100007F:9C40", "1", 1, 1);
  auto v4 = [](uint16_t port) { return *socket_address("127.0.0.1", port); };
  const std::vector<TcpSocket> want = {
      {v4(47310), v4(40000), TCP_ESTABLISHED_STATE, 1000, 41},
      {v4(47310), *socket_address("::", 0), TCP_LISTEN_STATE, 1001, 42},
      {*socket_address("::1", 47311), *socket_address("::", 0), TCP_LISTEN_STATE, 0, 43},
  };
  EXPECT_EQ(tcp_sockets(text), want);

  // IPv4 is held as IPv6 sees it, so both families compare.
  EXPECT_EQ(socket_address("127.0.0.1", 1), socket_address("::ffff:127.0.0.1", 1));
  EXPECT_NE(socket_address("127.0.0.1", 1), socket_address("::1", 1));
  EXPECT_NE(socket_address("127.0.0.1", 1), socket_address("127.0.0.1", 2));
  for (const char* bad : {"", "localhost", "127.0.0.1:80", "1.2.3"})
    EXPECT_FALSE(socket_address(bad, 1)) << bad;
}

// The connection 127.0.0.1:40000 (0x9C40) -> 127.0.0.1:47310 (0xB8CE) of user 1000, whose
// server holds the sockets 7 and 8: whose is its far end.
TEST(PortOwner, TheFarEndOfTheConnectionDecides) {
  const std::string mine = tcp_line("0100007F:9C40", "0100007F:B8CE", "01", 1000, 900);
  auto far = [](const char* state, uid_t uid, uint64_t inode) {
    return tcp_line("0100007F:B8CE", "0100007F:9C40", state, uid, inode);
  };
  auto listener = [](const std::string& address, uid_t uid, uint64_t inode) {
    return tcp_line(address + ":B8CE", "00000000:0000", "0A", uid, inode);
  };
  const std::string any6 = "00000000000000000000000000000000";
  const std::string our_listener = listener("0100007F", 1000, 7);
  struct Case {
    const char* name;
    std::string table;
    std::optional<PortOwner> want;
  };
  using O = PortOwner;
  const Case cases[] = {
      {"nothing at the far end", mine + our_listener, O::nobody},
      {"the far end of another connection",
       mine + tcp_line("0100007F:B8CE", "0100007F:9C41", "01", 1000, 8), O::nobody},
      {"a far end that is closing", mine + far("04", 1000, 8), O::nobody},
      {"accepted by our server", mine + our_listener + far("01", 1000, 8), O::ours},
      {"accepted by another process of the user", mine + far("01", 1000, 9), O::someone_else},
      {"another user's, even with an inode we hold", mine + far("01", 1001, 8), O::someone_else},
      {"another user's, not accepted yet", mine + our_listener + far("01", 1001, 0),
       O::someone_else},
      {"queued on our listener", mine + our_listener + far("01", 1000, 0), O::ours},
      {"half open on our listener", mine + our_listener + far("03", 1000, 0), O::ours},
      // Another account's listener on [::] (IPV6_V6ONLY or not) took nothing of ours.
      {"another user's listener on [::] beside ours, queued",
       mine + our_listener + listener(any6, 1001, 50) + far("01", 1000, 0), O::ours},
      {"another user's listener on [::] beside ours, accepted",
       mine + our_listener + listener(any6, 1001, 50) + far("01", 1000, 8), O::ours},
      // The user's own listener beside ours may have taken it: the accept tells.
      {"queued beside a listener of the user's on [::]",
       mine + our_listener + listener(any6, 1000, 9) + far("01", 1000, 0), std::nullopt},
      {"queued beside a listener of the user's on 0.0.0.0",
       mine + our_listener + listener("00000000", 1000, 9) + far("01", 1000, 0), std::nullopt},
      {"queued with no listener left", mine + far("01", 1000, 0), std::nullopt},
      {"a listener of the user's on 127.0.0.2 takes nothing of 127.0.0.1",
       mine + our_listener + listener("0200007F", 1000, 9) + far("01", 1000, 0), O::ours},
      {"the far end in the IPv6 table",
       mine + tcp_line("0000000000000000FFFF00000100007F:B8CE",
                       "0000000000000000FFFF00000100007F:9C40", "01", 1000, 8),
       O::ours},
  };
  const TcpConnection connection{*socket_address("127.0.0.1", 40000),
                                 *socket_address("127.0.0.1", 47310)};
  for (const Case& c : cases)
    EXPECT_EQ(far_end_owner(tcp_sockets(c.table), connection, 1000, {7, 8}), c.want) << c.name;
}

TEST(PortOwner, StatLinesAndTheProcessTree) {
  // A name may hold blanks and parentheses: fields are counted after the last ')'.
  auto stat = parse_process_stat(
      "4242 (a) b (c)) S 17 4242 4242 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 3 0 987654 1000 200 "
      "18446744073709551615\n");
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->pid, 4242);
  EXPECT_EQ(stat->state, 'S');
  EXPECT_EQ(stat->ppid, 17);
  EXPECT_EQ(stat->pgrp, 4242);
  EXPECT_EQ(stat->start_time, 987654u);
  for (const char* bad :
       {"", "12 (x S 1 2", "12 (x) S 1 2 3", "x (y) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 0 0 0 0 5"})
    EXPECT_FALSE(parse_process_stat(bad)) << bad;

  std::vector<ProcessStat> all = {{10, 'S', 1, 10, 0},
                                  {11, 'S', 10, 10, 0},
                                  {12, 'S', 11, 10, 0},
                                  {13, 'S', 1, 13, 0},
                                  {14, 'S', 13, 13, 0}};
  EXPECT_EQ(processes_below(10, all), (std::set<pid_t>{10, 11, 12}));
  EXPECT_EQ(processes_below(12, all), (std::set<pid_t>{12}));

  EXPECT_EQ(socket_inode("socket:[41234]"), 41234u);
  for (const char* other : {"pipe:[41234]", "socket:[]", "socket:[12", "/dev/null", "socket:[1x]"})
    EXPECT_FALSE(socket_inode(other)) << other;
}

// A listener of this test process on 127.0.0.1, which never accepts: a connection waiting
// on it is someone else's to a stranger's eyes (once the wait for the accept is over), ours
// to its own.
TEST(PortOwner, TheRealProcTellsWhoseListenerItIs) {
  pid_t stranger = fork();  // holds no socket of ours
  if (stranger == 0) {
    pause();
    _exit(0);
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(fd, 8), 0);  // never accepted: room for every connection that asks
  socklen_t size = sizeof address;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
  uint16_t port = ntohs(address.sin_port);

  EXPECT_EQ(loopback_port_owner(port, getpid()), PortOwner::ours);
  pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  // The child inherited the socket: a descendant's descriptor counts as ours too.
  EXPECT_EQ(loopback_port_owner(port, getpid()), PortOwner::ours);
  close(fd);
  // Now only the child holds it: ours from the child's side, not from a stranger's.
  EXPECT_EQ(loopback_port_owner(port, child), PortOwner::ours);
  EXPECT_EQ(loopback_port_owner(port, stranger), PortOwner::someone_else);
  for (pid_t pid : {child, stranger}) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  EXPECT_EQ(loopback_port_owner(port, getpid()), PortOwner::nobody);
}

TEST(FolderTrust, OwnedByTheUserOrRootAndWritableByNoOneElse) {
  constexpr uid_t me = 1000;
  auto dir = [](const char* path, uid_t owner, mode_t mode) {
    return PathStep{path, owner, S_IFDIR | mode};
  };
  auto file = [](const char* path, uid_t owner, mode_t mode) {
    return PathStep{path, owner, S_IFREG | mode};
  };
  auto link = [](const char* path, uid_t owner) { return PathStep{path, owner, S_IFLNK | 0777}; };
  const PathStep root = dir("/", 0, 0755);
  const PathStep tmp = dir("/tmp", 0, 01777);
  struct Case {
    const char* name;
    std::vector<PathStep> steps;          // in the order met from "/"
    std::optional<std::string> keep_own;  // the step refused when sticky folders keep the own
    std::optional<std::string> refused;   // ... and when they are refused (what Bun runs)
  };
  const Case cases[] = {
      {"mine, under root's",
       {root, dir("/home", 0, 0755), dir("/home/me", me, 0755), dir("/home/me/d", me, 0700)},
       std::nullopt,
       std::nullopt},
      {"a system folder",
       {root, dir("/usr", 0, 0755), dir("/usr/lib", 0, 0755), dir("/usr/lib/norv", 0, 0755)},
       std::nullopt,
       std::nullopt},
      {"group may write",
       {root, dir("/home/me", me, 0755), dir("/home/me/d", me, 0770)},
       "/home/me/d",
       "/home/me/d"},
      {"others may write", {root, dir("/home/me/d", me, 0757)}, "/home/me/d", "/home/me/d"},
      {"another user's",
       {root, dir("/home/you", 1001, 0755), dir("/home/you/d", 1001, 0755)},
       "/home/you",
       "/home/you"},
      {"a file others may change",
       {root, dir("/home/me", me, 0755), file("/home/me/a.ts", me, 0666)},
       "/home/me/a.ts",
       "/home/me/a.ts"},
      {"a parent others may write",
       {root, dir("/srv", 0, 0755), dir("/srv/x", me, 0777), dir("/srv/x/d", me, 0755)},
       "/srv/x",
       "/srv/x"},
      {"a parent of another user",
       {root, dir("/srv/y", 1001, 0755), dir("/srv/y/d", me, 0755)},
       "/srv/y",
       "/srv/y"},
      // A sticky folder that others may write keeps only what is the user's own; where Bun
      // runs it is refused: Bun reads files of every folder above, others' included.
      {"mine under a sticky /tmp", {root, tmp, dir("/tmp/d", me, 0700)}, std::nullopt, "/tmp"},
      {"the sticky folder itself", {root, tmp}, "/tmp", "/tmp"},
      {"root's right under a sticky /tmp", {root, tmp, dir("/tmp/d", 0, 0755)}, "/tmp/d", "/tmp"},
      {"another's right under a sticky /tmp",
       {root, tmp, dir("/tmp/d", 1001, 0700)},
       "/tmp/d",
       "/tmp"},
      {"root's below one of mine under /tmp",
       {root, tmp, dir("/tmp/d", me, 0700), dir("/tmp/d/e", 0, 0755)},
       std::nullopt,
       "/tmp"},
      {"mine under a sticky folder of mine that only the group may write",
       {root, dir("/g", me, 01770), dir("/g/d", me, 0700)},
       std::nullopt,
       "/g"},
      {"sticky, only the group may write, as the target", {root, dir("/g", 0, 01770)}, "/g", "/g"},
      {"sticky, nobody else may write, as the target",
       {root, dir("/s", 0, 01755)},
       std::nullopt,
       std::nullopt},
      {"sticky, nobody else may write, above the target",
       {root, dir("/s", 0, 01755), dir("/s/d", me, 0700)},
       std::nullopt,
       std::nullopt},
      // A link: itself and its folder, then every step of what it points to.
      {"a link of mine to a folder of mine",
       {root, dir("/home", 0, 0755), dir("/home/me", me, 0755), link("/home/me/l", me),
        dir("/home/me/d", me, 0700)},
       std::nullopt,
       std::nullopt},
      {"a link in a folder anyone may change, to a folder of mine",
       {root, dir("/srv", 0, 0777), link("/srv/l", me), root, dir("/home", 0, 0755),
        dir("/home/me", me, 0755)},
       "/srv",
       "/srv"},
      {"a link of another user's",
       {root, dir("/home/me", me, 0755), link("/home/me/l", 1001), dir("/home/me/d", me, 0700)},
       "/home/me/l",
       "/home/me/l"},
      {"a link of mine in /tmp",
       {root, tmp, link("/tmp/l", me), root, dir("/home/me", me, 0700)},
       std::nullopt,
       "/tmp"},
      {"a link of root's in /tmp",
       {root, tmp, link("/tmp/l", 0), root, dir("/home/me", me, 0700)},
       "/tmp/l",
       "/tmp"},
      {"a link to root's right under /tmp",
       {root, dir("/home/me", me, 0700), link("/home/me/l", me), root, tmp, dir("/tmp/x", 0, 0755)},
       "/tmp/x",
       "/tmp"},
      {"a link to mine under /tmp",
       {root, dir("/home/me", me, 0700), link("/home/me/l", me), root, tmp,
        dir("/tmp/x", me, 0700)},
       std::nullopt,
       "/tmp"},
      {"a link that points to a folder others may write",
       {root, dir("/home/me", me, 0700), link("/home/me/l", me), root, dir("/srv", 0, 0777)},
       "/srv",
       "/srv"},
  };
  // No group here is anyone's alone: group write is someone else's.
  const IsOwnersPrivateGroup shared = [](gid_t, uid_t) { return false; };
  for (const Case& c : cases) {
    EXPECT_EQ(untrusted_step(c.steps, me, StickyFolders::keep_own, shared), c.keep_own) << c.name;
    EXPECT_EQ(untrusted_step(c.steps, me, StickyFolders::refused, shared), c.refused) << c.name;
  }
}

// A group may write where it is the private group of the step's owner: the group a desktop
// makes per user, with umask 002 (~/.bun, ~/.local/share at 0775), unless an access ACL
// names a user or group (then the group bits are its mask) or cannot be read.
TEST(FolderTrust, TheOwnersPrivateGroupIsTheOwnersUnlessAnAclNamesOthers) {
  constexpr uid_t me = 1000;
  constexpr gid_t MINE = 1000, USERS = 100, ROOTS = 0, OTHERS = 1001;
  const std::set<std::pair<gid_t, uid_t>> private_groups = {{MINE, me}, {ROOTS, 0}};
  const IsOwnersPrivateGroup is_private = [&](gid_t group, uid_t owner) {
    return private_groups.count({group, owner}) > 0;
  };
  auto dir = [](const char* path, uid_t owner, mode_t mode, gid_t group,
                AccessAcl acl = AccessAcl::none) {
    return PathStep{path, owner, S_IFDIR | mode, group, acl};
  };
  auto file = [](const char* path, uid_t owner, mode_t mode, gid_t group,
                 AccessAcl acl = AccessAcl::none) {
    return PathStep{path, owner, S_IFREG | mode, group, acl};
  };
  const PathStep root = dir("/", 0, 0755, ROOTS);
  const PathStep home = dir("/home/me", me, 0755, MINE);
  // ~/.bun/bin/bun with the given folder's mode, group and ACL.
  auto bun_under = [&](mode_t mode, gid_t group, AccessAcl acl = AccessAcl::none) {
    return std::vector<PathStep>{root, home, dir("/home/me/.bun", me, mode, group, acl),
                                 dir("/home/me/.bun/bin", me, 0775, MINE),
                                 file("/home/me/.bun/bin/bun", me, 0775, MINE)};
  };
  struct Case {
    const char* name;
    std::vector<PathStep> steps;
    std::optional<std::string> want;  // the step refused, in every sticky mode
  };
  const Case cases[] = {
      {"0775, my private group", bun_under(0775, MINE), std::nullopt},
      {"0775, a group not mine alone", bun_under(0775, USERS), "/home/me/.bun"},
      {"0775, another account's group", bun_under(0775, OTHERS), "/home/me/.bun"},
      {"0757, my private group", bun_under(0757, MINE), "/home/me/.bun"},
      {"0777, my private group", bun_under(0777, MINE), "/home/me/.bun"},
      // With an ACL that names someone, the group bits are its mask: write for them.
      {"0775, my private group, an ACL naming others",
       bun_under(0775, MINE, AccessAcl::names_others), "/home/me/.bun"},
      {"0755, an ACL naming others without write", bun_under(0755, MINE, AccessAcl::names_others),
       std::nullopt},
      {"0755, an ACL that cannot be read", bun_under(0755, MINE, AccessAcl::unreadable),
       "/home/me/.bun"},
      {"root's, root's own group",
       {root, dir("/opt", 0, 0775, ROOTS), file("/opt/bun", 0, 0775, ROOTS)},
       std::nullopt},
      {"root's 0755 folder given write for a named user (0775 root:root)",
       {root, dir("/opt", 0, 0775, ROOTS, AccessAcl::names_others),
        file("/opt/bun", 0, 0755, ROOTS)},
       "/opt"},
      {"Bun itself with an ACL naming others",
       {root, dir("/opt", 0, 0755, ROOTS),
        file("/opt/bun", 0, 0775, ROOTS, AccessAcl::names_others)},
       "/opt/bun"},
      // The owner of the step counts, not the user: my group may not write root's folder.
      {"root's, my private group", {root, dir("/opt", 0, 0775, MINE)}, "/opt"},
      {"a file of mine, another account's group",
       {root, home, file("/home/me/bun", me, 0664, OTHERS)},
       "/home/me/bun"},
      // Sticky, and writable only by its owner's private group: no one else's to share.
      {"root's sticky folder, root's own group, as the target",
       {root, dir("/s", 0, 01775, ROOTS)},
       std::nullopt},
      {"root's sticky folder, an ACL naming others, as the target",
       {root, dir("/s", 0, 01775, ROOTS, AccessAcl::names_others)},
       "/s"},
  };
  for (const Case& c : cases)
    for (StickyFolders sticky :
         {StickyFolders::keep_own, StickyFolders::refused, StickyFolders::keep_own_and_roots})
      EXPECT_EQ(untrusted_step(c.steps, me, sticky, is_private), c.want)
          << c.name << " (sticky mode " << static_cast<int>(sticky) << ")";
}

// A folder of mine in root's sticky folder that a named user may write through an ACL: that
// folder is shared like /tmp, so data keeps only my own below it.
TEST(FolderTrust, AStickyFolderAnAclOpensIsShared) {
  constexpr uid_t me = 1000;
  const IsOwnersPrivateGroup is_private = [](gid_t group, uid_t owner) {
    return group == 0 && owner == 0;
  };
  const PathStep root{"/", 0, S_IFDIR | 0755};
  const PathStep shared{"/s", 0, S_IFDIR | 01775, 0, AccessAcl::names_others};
  const std::vector<PathStep> roots_inside = {root, shared, {"/s/d", 0, S_IFDIR | 0755}};
  const std::vector<PathStep> mine_inside = {root, shared, {"/s/d", me, S_IFDIR | 0700}};
  EXPECT_EQ(untrusted_step(roots_inside, me, StickyFolders::keep_own, is_private), "/s/d");
  EXPECT_EQ(untrusted_step(mine_inside, me, StickyFolders::keep_own, is_private), std::nullopt);
  EXPECT_EQ(untrusted_step(mine_inside, me, StickyFolders::refused, is_private), "/s");
}

// Bun itself may lie below a sticky folder others share when what is inside it on the way is
// the user's or root's: the sticky bit keeps others from renaming that (/nix/store, a
// package mounted in /tmp). What Bun runs never may, and data only below the user's own.
TEST(FolderTrust, BunItselfMayLieBelowRootsEntriesOfASharedStickyFolder) {
  constexpr uid_t me = 1000;
  constexpr gid_t ROOTS = 0, NIXBLD = 30000;
  const IsOwnersPrivateGroup alone = [](gid_t group, uid_t owner) {
    return group == ROOTS && owner == 0;  // nixbld has build accounts in it
  };
  auto dir = [](const char* path, uid_t owner, mode_t mode, gid_t group = 0) {
    return PathStep{path, owner, S_IFDIR | mode, group};
  };
  auto file = [](const char* path, uid_t owner, mode_t mode) {
    return PathStep{path, owner, S_IFREG | mode, ROOTS};
  };
  auto link = [](const char* path, uid_t owner) {
    return PathStep{path, owner, S_IFLNK | 0777, ROOTS};
  };
  const PathStep root = dir("/", 0, 0755);
  const PathStep store = dir("/nix/store", 0, 01775, NIXBLD);
  const PathStep tmp = dir("/tmp", 0, 01777);
  struct Case {
    const char* name;
    std::vector<PathStep> steps;
    std::optional<std::string> keep_own;
    std::optional<std::string> refused;
    std::optional<std::string> bun;  // keep_own_and_roots
  };
  const Case cases[] = {
      {"root's entry of /nix/store (1775 root:nixbld)",
       {root, dir("/nix", 0, 0755), store, dir("/nix/store/abc-bun", 0, 0555),
        dir("/nix/store/abc-bun/bin", 0, 0555), file("/nix/store/abc-bun/bin/bun", 0, 0555)},
       "/nix/store/abc-bun",
       "/nix/store",
       std::nullopt},
      {"root's right in a 1777 folder",
       {root, tmp, dir("/tmp/.mount_bun", 0, 0755), file("/tmp/.mount_bun/bun", 0, 0755)},
       "/tmp/.mount_bun",
       "/tmp",
       std::nullopt},
      {"mine right in a 1777 folder",
       {root, tmp, dir("/tmp/.mount_bun", me, 0700), file("/tmp/.mount_bun/bun", me, 0755)},
       std::nullopt,
       "/tmp",
       std::nullopt},
      {"a file of root's right in it",
       {root, tmp, file("/tmp/bun", 0, 0755)},
       "/tmp/bun",
       "/tmp",
       std::nullopt},
      {"another account's right in it",
       {root, tmp, dir("/tmp/.mount_bun", 1001, 0755), file("/tmp/.mount_bun/bun", 0, 0755)},
       "/tmp/.mount_bun",
       "/tmp",
       "/tmp/.mount_bun"},
      {"another account's in /nix/store",
       {root, dir("/nix", 0, 0755), store, dir("/nix/store/abc-bun", 30001, 0555)},
       "/nix/store/abc-bun",
       "/nix/store",
       "/nix/store/abc-bun"},
      {"the sticky folder itself", {root, store}, "/nix/store", "/nix/store", "/nix/store"},
      {"root's entry that others may write",
       {root, tmp, dir("/tmp/d", 0, 0777), file("/tmp/d/bun", me, 0755)},
       "/tmp/d",
       "/tmp",
       "/tmp/d"},
      {"a link of root's in it, to mine",
       {root, tmp, link("/tmp/l", 0), root, dir("/home/me", me, 0700),
        file("/home/me/bun", me, 0755)},
       "/tmp/l",
       "/tmp",
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(untrusted_step(c.steps, me, StickyFolders::keep_own, alone), c.keep_own) << c.name;
    EXPECT_EQ(untrusted_step(c.steps, me, StickyFolders::refused, alone), c.refused) << c.name;
    EXPECT_EQ(untrusted_step(c.steps, me, StickyFolders::keep_own_and_roots, alone), c.bun)
        << c.name;
  }
}

// What the check gives: the path checked, or its sentence.
std::string trust_outcome(const fs::path& path, StickyFolders sticky = StickyFolders::keep_own) {
  auto checked = check_trusted_path(path, sticky);
  return checked ? checked->string() : checked.error();
}

TEST(FolderTrust, OnTheRealFileSystem) {
  TempDir temp;
  fs::path data = temp.path() / "data";
  fs::create_directories(data / "runtime");
  chmod(data.c_str(), 0700);
  EXPECT_EQ(trust_outcome(data / "runtime"), (data / "runtime").string());
  // Its nearest folder counts; the path comes back as it will be made.
  EXPECT_EQ(trust_outcome(data / "not-yet" / "made"), (data / "not-yet" / "made").string());

  // Made under umask 002, its group may write: still the user's when that group is their
  // private one (root's as root).
  const bool private_group = is_owners_private_group(getegid(), geteuid());
  if (private_group) {
    ASSERT_EQ(chmod(data.c_str(), 0770), 0);
    EXPECT_EQ(trust_outcome(data / "runtime"), (data / "runtime").string());
  }
  // Its group may write, and has a member besides the user (nogroup as root).
  testing::open_to_others(data);
  auto refused = check_trusted_path(data / "runtime", StickyFolders::keep_own);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Norv won't use " + fs::canonical(data).string() +
                                 ": it must belong to you and no one else may change it.");
  // A link is judged by what it points to.
  fs::create_directory_symlink(data / "runtime", temp.path() / "link");
  EXPECT_FALSE(check_trusted_path(temp.path() / "link", StickyFolders::keep_own));

  // /tmp itself, or what is not made yet right in it, is for anyone to take.
  EXPECT_EQ(check_trusted_path("/tmp", StickyFolders::keep_own).error(),
            "Norv won't use /tmp: it must belong to you and no one else may change it.");
  EXPECT_FALSE(check_trusted_path("/tmp/norv-not-made-yet", StickyFolders::keep_own));
  if (!private_group) GTEST_SKIP() << testing::NOT_A_PRIVATE_GROUP;
}

// Who a group's members are, from this system's account database: the accounts whose
// primary group it is and those it lists.
TEST(FolderTrust, GroupMembersFromTheAccountDatabase) {
  if (getpwnam("nobody") == nullptr || getpwnam("nobody")->pw_gid != 65534 ||
      getgrgid(0) == nullptr || getgrgid(0)->gr_mem[0] != nullptr)
    GTEST_SKIP() << "needs nobody (group 65534) and a group 0 that lists no member";
  EXPECT_TRUE(is_owners_private_group(0, 0)) << "root's own group";
  EXPECT_FALSE(is_owners_private_group(65534, 0)) << "nobody's group is not root's";
  EXPECT_FALSE(is_owners_private_group(0, 65534)) << "root's group is not nobody's";
  EXPECT_FALSE(is_owners_private_group(3'999'999, 0)) << "a group that does not exist";
}

// The accounts of a child of our own: test-made /etc/passwd and /etc/group bound over the
// real ones in a private mount namespace, so the system's own lookup (NSS) reads them and
// the machine's accounts stay as they are. A group is the owner's private one only when it
// is named as the owner, lists no one else, and no other account has it as primary group.
TEST(FolderTrust, OnlyTheOwnersPrivateGroupInARealAccountDatabase) {
  if (geteuid() != 0) GTEST_SKIP() << "accounts of its own in a private mount namespace need root";
  TempDir temp;
  const fs::path passwd = temp.path() / "passwd";
  const fs::path group = temp.path() / "group";
  std::ofstream(passwd) << "root:x:0:0:root:/root:/bin/sh\n"
                           "alice:x:4001:4001::/nonexistent:/bin/sh\n"
                           "bob:x:4002:100::/nonexistent:/bin/sh\n"
                           "carol:x:4003:4003::/nonexistent:/bin/sh\n"
                           "dave:x:4004:4003::/nonexistent:/bin/sh\n"
                           "erin:x:4005:4005::/nonexistent:/bin/sh\n"
                           "gina:x:4007:4007::/nonexistent:/bin/sh\n"
                           "hank:x:4008:100::/nonexistent:/bin/sh\n"
                           "ivy:x:4009:4009::/nonexistent:/bin/sh\n"
                           "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";
  std::ofstream(group) << "root:x:0:\n"
                          "users:x:100:\n"
                          "alice:x:4001:\n"
                          "bob:x:4002:\n"
                          "carol:x:4003:\n"
                          "erin:x:4005:erin,ghost\n"
                          "domain users:x:4007:\n"
                          "hank:x:4008:hank\n"
                          "ivy:x:4009:ivy,alice\n"
                          "nogroup:x:65534:\n";
  struct Case {
    const char* name;
    gid_t group;
    uid_t owner;
    bool private_group;
  };
  const Case cases[] = {
      {"the owner's private group", 4001, 4001, true},
      {"root's own group", 0, 0, true},
      {"named as the owner, listing only the owner, not the primary", 4008, 4008, true},
      {"a group with no member", 4002, 4002, false},
      {"another account's primary group too", 4003, 4003, false},
      {"listing an account no one knows", 4005, 4005, false},
      {"named otherwise than the owner (\"domain users\")", 4007, 4007, false},
      {"listing another account", 4009, 4009, false},
      {"another account's private group", 4001, 4002, false},
      {"a group that does not exist", 4100, 4001, false},
      {"an owner that does not exist", 4001, 4999, false},
  };
  int answers[2];
  ASSERT_EQ(pipe2(answers, O_CLOEXEC), 0);
  const pid_t child = fork();  // ended and waited for below, whatever it says
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(answers[0]);
    std::string said;
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
        mount(group.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) {
      said = "no namespace: " + std::string(strerror(errno));
    } else {
      for (const Case& c : cases)
        said.push_back(is_owners_private_group(c.group, c.owner) ? '1' : '0');
    }
    (void)!::write(answers[1], said.data(), said.size());
    _exit(0);
  }
  close(answers[1]);
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{answers[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[256];
    const ssize_t got = ::read(answers[0], buffer, sizeof buffer);
    if (got <= 0) break;
    said.append(buffer, static_cast<size_t>(got));
  }
  close(answers[0]);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  if (said.starts_with("no namespace")) GTEST_SKIP() << said;
  ASSERT_EQ(said.size(), std::size(cases)) << "the child's answers: " << said;
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(said[i] == '1', cases[i].private_group) << cases[i].name;
}

// What Bun runs, under a sticky folder that anyone may write (as /tmp, here root's when the
// tests run as root): refused, even in a folder of the user's own in it, since Bun reads
// tsconfig.json, package.json and node_modules from every folder above. Data may still lie
// in the user's own folder there.
TEST(FolderTrust, WhatBunRunsIsRefusedUnderASharedStickyFolder) {
  testing::PrivateTempDir temp;
  const fs::path shared = temp.path() / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const fs::path mine = shared / "mine";
  fs::create_directories(mine / "apps" / "server");
  ASSERT_EQ(chmod(mine.c_str(), 0700), 0);
  fs::create_directory_symlink(mine, temp.path() / "link");
  fs::create_directories(temp.path() / "own" / "apps" / "server");
  char pattern[] = "/tmp/norv-trust-XXXXXX";  // the user's own, right under the real /tmp
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path in_tmp = pattern;
  struct Remove {
    fs::path path;
    ~Remove() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } remove_in_tmp{in_tmp};
  const std::string shared_refused = untrusted_path_text(shared.string());
  struct Case {
    const char* name;
    fs::path asked;
    std::string keep_own;  // the outcome when sticky folders keep the user's own
    std::string refused;   // ... and when they are refused
    std::string bun;       // ... and for Bun itself (the user's or root's kept)
  };
  const Case cases[] = {
      {"a server folder of mine under it", mine / "apps" / "server",
       (mine / "apps" / "server").string(), shared_refused, (mine / "apps" / "server").string()},
      {"the sticky folder itself", shared, shared_refused, shared_refused, shared_refused},
      {"a link of mine that points into it", temp.path() / "link" / "apps" / "server",
       (mine / "apps" / "server").string(), shared_refused, (mine / "apps" / "server").string()},
      {"a folder of mine beside it", temp.path() / "own" / "apps" / "server",
       (temp.path() / "own" / "apps" / "server").string(),
       (temp.path() / "own" / "apps" / "server").string(),
       (temp.path() / "own" / "apps" / "server").string()},
      {"a folder of mine in /tmp", in_tmp, in_tmp.string(), untrusted_path_text("/tmp"),
       in_tmp.string()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trust_outcome(c.asked, StickyFolders::keep_own), c.keep_own) << c.name;
    EXPECT_EQ(trust_outcome(c.asked, StickyFolders::refused), c.refused) << c.name;
    EXPECT_EQ(trust_outcome(c.asked, StickyFolders::keep_own_and_roots), c.bun) << c.name;
  }
}

// The result is what was checked, with no link left: a caller that runs or copies from it
// is not moved elsewhere when a link changes afterwards.
TEST(FolderTrust, ComesBackWithoutLinks) {
  TempDir temp;
  const fs::path real = temp.path() / "real";
  fs::create_directories(real / "apps" / "server");
  fs::create_directory_symlink(real, temp.path() / "absolute");
  fs::create_directory_symlink("real/apps", temp.path() / "relative");
  fs::create_directory_symlink("../../absolute", real / "apps" / "up");
  struct Case {
    fs::path asked;
    fs::path want;
  };
  const Case cases[] = {
      {temp.path() / "absolute" / "apps" / "server", real / "apps" / "server"},
      {temp.path() / "relative" / "server", real / "apps" / "server"},
      {temp.path() / "relative" / "up" / "apps", real / "apps"},  // a link to a link
      {temp.path() / "absolute" / ".." / "real", real},           // ".." is the link's target's
      {temp.path() / "absolute" / "apps" / "nothing" / "yet", real / "apps" / "nothing" / "yet"},
  };
  for (const Case& c : cases) {
    auto checked = check_trusted_path(c.asked, StickyFolders::keep_own);
    ASSERT_TRUE(checked) << c.asked << ": " << checked.error();
    EXPECT_EQ(*checked, c.want) << c.asked;
  }

  // A link in a folder anyone may change is refused, wherever it points.
  const fs::path open = temp.path() / "open";
  fs::create_directory(open);
  chmod(open.c_str(), 0777);
  fs::create_directory_symlink(real, open / "srv");
  auto refused = check_trusted_path(open / "srv" / "apps" / "server", StickyFolders::keep_own);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), untrusted_path_text(open.string()));

  // Links that go round in circles end the walk.
  fs::create_directory_symlink("loop-b", temp.path() / "loop-a");
  fs::create_directory_symlink("loop-a", temp.path() / "loop-b");
  EXPECT_EQ(check_trusted_path(temp.path() / "loop-a" / "x", StickyFolders::keep_own).error(),
            "Too many levels of symbolic links (os error 40)");
}

TEST(StartFolder, RelativePathsAreTakenAgainstIt) {
  EXPECT_EQ(resolve_against("/home/me/src", "tools/bun"), "/home/me/src/tools/bun");
  EXPECT_EQ(resolve_against("/home/me/src", "/usr/bin/bun"), "/usr/bin/bun");
  EXPECT_EQ(resolve_against("/home/me/src", "../agent/index.ts"), "/home/me/src/../agent/index.ts");
  EXPECT_TRUE(start_folder().is_absolute());
}

TEST(Launch, ARequestDuringTheLaunchGetsItsOutcome) {
  Launch launch;
  EXPECT_FALSE(launch.join(0));  // none runs
  launch.begin(3);
  EXPECT_TRUE(launch.running());
  EXPECT_FALSE(launch.join(4));  // a place was chosen since it began: start afresh
  std::optional<Status> joined;
  std::thread waiter([&] { joined = launch.join(3); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  launch.finish(error("Norv stopped while starting on this computer."));
  waiter.join();
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->error(), "Norv stopped while starting on this computer.");
  EXPECT_FALSE(launch.running());
  EXPECT_FALSE(launch.join(3));
}

TEST(PlaceChoices, AStartGivesWayToALaterChoice) {
  PlaceChoices places;
  uint64_t since = places.count();
  int settled = 0;
  EXPECT_TRUE(places.choose_unless_chosen_since(since, [&] { ++settled; }));
  since = places.count();
  places.choose([] { return 0; });  // a server chosen meanwhile
  EXPECT_FALSE(places.choose_unless_chosen_since(since, [&] { ++settled; }));
  EXPECT_EQ(settled, 1);
}

// Why the chosen place went away shows until a place is chosen, whichever way it is chosen;
// a loss of what is no longer the chosen place says nothing.
TEST(PlaceChoices, TheNoticeOfALostPlaceLastsUntilTheNextChoice) {
  const std::string why = STOPPED_RUNNING_TEXT;
  struct Case {
    const char* name;
    std::function<void(PlaceChoices&)> choose;
  };
  const Case cases[] = {
      {"a server, or a move", [](PlaceChoices& p) { p.choose([] { return 0; }); }},
      {"this computer", [](PlaceChoices& p) { p.choose_unless_chosen_since(p.count(), [] {}); }},
  };
  for (const Case& c : cases) {
    PlaceChoices places;
    EXPECT_EQ(places.notice(), std::nullopt) << c.name;
    places.lose([] { return std::optional<std::string>(); });
    EXPECT_EQ(places.notice(), std::nullopt) << c.name;
    places.lose([&] { return std::optional<std::string>(why); });
    EXPECT_EQ(places.notice(), why) << c.name;
    EXPECT_EQ(places.notice(), why) << c.name << ": read twice";
    c.choose(places);
    EXPECT_EQ(places.notice(), std::nullopt) << c.name;
  }
  // A start that gives way to a later choice chooses nothing, and the notice stays.
  PlaceChoices places;
  uint64_t since = places.count();
  places.choose([] { return 0; });
  places.lose([&] { return std::optional<std::string>(why); });
  EXPECT_FALSE(places.choose_unless_chosen_since(since, [] {}));
  EXPECT_EQ(places.notice(), why);
}

// Why a start of this computer at launch failed shows the same way, unless a place was
// chosen while it ran: that choice stands and the failure is old news.
TEST(PlaceChoices, AFailedLaunchSaysWhyUnlessAPlaceWasChosenMeanwhile) {
  const std::string why =
      "Norv on this computer needs Bun. Install it from bun.sh, then try again.";
  for (bool chosen_meanwhile : {false, true}) {
    SCOPED_TRACE(chosen_meanwhile ? "a place chosen meanwhile" : "nothing chosen meanwhile");
    PlaceChoices places;
    const uint64_t since = places.count();
    if (chosen_meanwhile) places.choose([] { return 0; });
    places.failed_unless_chosen_since(since, why);
    EXPECT_EQ(places.notice(), chosen_meanwhile ? std::nullopt : std::optional(why));
    places.choose([] { return 0; });
    EXPECT_EQ(places.notice(), std::nullopt) << "a choice ends it";
  }
}

}  // namespace
}  // namespace norv
