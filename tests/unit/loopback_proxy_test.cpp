// Loopback never goes through a proxy: the lists handed to libcurl and the web views keep
// the user's own exceptions.
#include "net/loopback_proxy.h"

#include "net/loopback_gate.h"

#include <gtest/gtest.h>

#include "scoped_env.h"

namespace norv {
namespace {

// Every address of this computer, then the hosts file's names of it (read from this
// machine's own /etc/hosts).
std::string loopback_list() {
  std::string list = "127.0.0.0/8,::1,localhost,0.0.0.0,::,::ffff:127.0.0.0/104,::ffff:0.0.0.0";
  for (const std::string& name : hosts_file_loopback_names()) list += "," + name;
  return list;
}

TEST(LoopbackProxy, CurlListKeepsTheUsersExceptions) {
  struct Case {
    std::optional<std::string> user;
    std::string want;
  };
  const Case cases[] = {
      {std::nullopt, loopback_list()},
      {"", loopback_list()},
      {"corp.example, .intra ,10.0.0.0/8", loopback_list() + ",corp.example,.intra,10.0.0.0/8"},
      {"*", "*"},
      {" * ", "*"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(curl_no_proxy(c.user), c.want) << c.user.value_or("(unset)");
}

TEST(LoopbackProxy, EnvironmentDecidesWhetherAProxyIsInUse) {
  ScopedEnv http("http_proxy", std::nullopt), http_upper("HTTP_PROXY", std::nullopt);
  ScopedEnv https("https_proxy", std::nullopt), https_upper("HTTPS_PROXY", std::nullopt);
  ScopedEnv all("all_proxy", std::nullopt), all_upper("ALL_PROXY", std::nullopt);
  ScopedEnv no("no_proxy", "corp.example"), no_upper("NO_PROXY", std::nullopt);
  EXPECT_FALSE(proxy_environment().in_use());

  ScopedEnv set_upper("HTTP_PROXY", "http://127.0.0.1:3128");
  ProxyEnvironment proxies = proxy_environment();
  EXPECT_TRUE(proxies.in_use());
  EXPECT_EQ(proxies.http, "http://127.0.0.1:3128");
  std::vector<std::string> want = loopback_hosts();
  want.push_back("corp.example");
  EXPECT_EQ(proxies.ignore, want);
}

TEST(LoopbackGate, AsksOnlyForThisComputer) {
  struct Case {
    const char* ip;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.255.0.9", true},
      {"::1", true},
      {"::ffff:127.0.0.2", true},
      {"::ffff:7f00:1", true},
      // The unspecified addresses connect to this computer, and libcurl reports the
      // address it connected to.
      {"0.0.0.0", true},
      {"::", true},
      {"::ffff:0.0.0.0", true},
      {"::ffff:0:0", true},
      {"0:0:0:0:0:ffff:0:0", true},
      {"0.0.0.1", false},
      {"::ffff:0.0.0.1", false},
      {"::ffff:0.127.0.1", false},
      {"::127.0.0.1", false},  // IPv4-compatible: Linux does not route it here
      {"::ffff:0:127.0.0.1", false},
      {"128.0.0.1", false},
      {"10.0.0.1", false},
      {"::ffff:10.0.0.1", false},
      {"::2", false},
      {"", false},
      {"localhost", false},
      {"127.1", false},
  };
  int asked = 0;
  std::vector<ConnectionEnds> seen;
  set_loopback_gate([&](const ConnectionEnds& connection) -> Status {
    ++asked;
    seen.push_back(connection);
    return connection.peer_port == 47310 ? error("refused") : Status{};
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    EXPECT_EQ(is_loopback_ip(c.ip), c.loopback);
    asked = 0;
    seen.clear();
    EXPECT_EQ(check_loopback_connection({"127.0.0.1", 40000, c.ip, 47310}).ok(), !c.loopback);
    EXPECT_TRUE(check_loopback_connection({"127.0.0.1", 40001, c.ip, 47311}).ok());
    EXPECT_EQ(asked, c.loopback ? 2 : 0);
    // The gate gets the whole connection: both ends.
    if (c.loopback) {
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(seen[0].local_ip, "127.0.0.1");
      EXPECT_EQ(seen[0].local_port, 40000);
      EXPECT_EQ(seen[0].peer_ip, c.ip);
      EXPECT_EQ(seen[1].local_port, 40001);
      EXPECT_EQ(seen[1].peer_port, 47311);
    }
  }
  set_loopback_gate(nullptr);
  EXPECT_TRUE(check_loopback_connection({"127.0.0.1", 40000, "127.0.0.1", 47310}).ok());
}

}  // namespace
}  // namespace norv
