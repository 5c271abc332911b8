// The hosts file's names of this computer: what the resolver maps to an address that
// connects here, as a URL's host names it.
#include "base/hosts_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/loopback_names.h"
#include "private_temp_dir.h"

namespace norv {
namespace {

using Names = std::vector<std::string>;

TEST(HostsFile, TheNamesOfThisComputer) {
  struct Case {
    const char* name;
    std::string text;
    Names names;
  };
  // Names come back lowercased, without a trailing dot and without repeats, in the order first
  // seen. localhost and its subdomains are left out. So are names a URL host can't hold:
  // non-ASCII, a percent sign, a numeric last label, an address, brackets, or empty labels. An
  // underscore is kept.
  const Case cases[] = {
      {"Debian's own name",
       "127.0.0.1\tlocalhost\n127.0.1.1\tdesk.example.org\tdesk\n",
       {"desk.example.org", "desk"}},
      {"IPv6 loopback and its aliases",
       "::1 localhost ip6-localhost ip6-loopback\n",
       {"ip6-localhost", "ip6-loopback"}},
      {"every address of this computer",
       "0.0.0.0 zero\n:: unspecified\n::ffff:127.0.0.1 mapped\n::ffff:7f00:2 mapped-hex\n"
       "::ffff:0.0.0.0 mapped-zero\n127.255.255.254 top\n",
       {"zero", "unspecified", "mapped", "mapped-hex", "mapped-zero", "top"}},
      {"IPv4 as inet_aton reads it",
       "127.1 short\n0x7f000001 hex\n017700000001 octal\n",
       {"short", "hex", "octal"}},
      {"other computers", "10.0.0.1 nas\n::2 two\n128.0.0.1 not-here\n0.0.0.1 zero-one\n", {}},
      {"not an address", "localhost127 x\nnonsense y\n127.0.0.1.1 z\n", {}},
      {"comments anywhere",
       "# 127.0.0.1 commented\n127.0.0.1 kept # gone\n127.0.0.1#attached\n  # indented\n",
       {"kept"}},
      {"spaces, tabs and CRLF", "  127.0.0.1 \t a\t\tb  \r\n127.0.0.2\tc\r\n", {"a", "b", "c"}},
      {"case, trailing dots, repeats",
       "127.0.0.1 Box.Example. box.example BOX\n127.0.1.1 box\n",
       {"box.example", "box"}},
      {"localhost itself is known anyway", "127.0.0.1 localhost LocalHost. app.localhost\n", {}},
      {"names no URL host reaches",
       "127.0.0.1 b\xc3\xbc"
       "cher per%41cent host.1 10.0.0.1 0x7f.1 [::1] a..b .lead trail.. . under_score ok-1\n",
       {"under_score", "ok-1"}},
      {"an address alone, an empty file", "127.0.0.1\n\n", {}},
      {"no final newline", "127.0.0.1 last", {"last"}},
  };
  for (const Case& c : cases) EXPECT_EQ(hosts_file_loopback_names_in(c.text), c.names) << c.name;
}

TEST(HostsFile, ReadsTheFileAndSaysWhyNot) {
  testing::PrivateTempDir dir;
  const auto path = dir.path() / "hosts";
  std::ofstream(path) << "127.0.1.1 desk\n10.0.0.1 nas\n";
  auto read = read_hosts_file_loopback_names(path);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, Names{"desk"});

  // A missing file is an error, and its text includes the path, which ends in "none" here.
  auto missing = read_hosts_file_loopback_names(dir.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("none"), std::string::npos) << missing.error();
}

// The names loaded at start must equal a fresh read of /etc/hosts, and each of them must then pass
// the one-argument host_reaches_this_computer. A machine with no readable file skips the test.
TEST(HostsFile, TheMachinesOwnFileIsReadAtStart) {
  auto read = read_hosts_file_loopback_names("/etc/hosts");
  if (!read) GTEST_SKIP() << "this machine has no readable /etc/hosts: " << read.error();
  EXPECT_EQ(hosts_file_loopback_names(), *read);
  for (const std::string& name : *read)
    EXPECT_TRUE(host_reaches_this_computer(name)) << name << " from /etc/hosts";
}

// The two-argument form is given its list of names directly. The cases show that "DESK." matches
// desk after lowercasing and dropping the trailing dot. sub.desk, desks and desk.example.org do
// not match, though any subdomain of localhost does.
TEST(LoopbackNames, HostsThatReachThisComputer) {
  const Names names = {"desk", "box.example.org"};
  struct Case {
    const char* host;
    bool here;
  };
  const Case cases[] = {
      {"localhost", true},
      {"a.b.localhost", true},
      {"LOCALHOST.", true},
      {"127.0.0.1", true},
      {"127.9.8.7", true},
      {"0.0.0.0", true},
      {"[::1]", true},
      {"[::]", true},
      {"[::ffff:7f00:1]", true},
      {"[::ffff:0:0]", true},
      {"[::ffff:7fff:102]", true},
      {"desk", true},
      {"DESK.", true},
      {"box.example.org", true},
      {"[::ffff:7f:1]", false},
      {"[::ffff:0:1]", false},
      {"[::7f00:1]", false},
      {"sub.desk", false},
      {"example.org", false},
      {"desk.example.org", false},
      {"desks", false},
      {"128.0.0.1", false},
      {"evil-localhost", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(host_reaches_this_computer(c.host, names), c.here) << c.host;
}

}  // namespace
}  // namespace norv
