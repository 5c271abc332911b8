#include "client/main_window_address.h"

#include <gtest/gtest.h>

#include "manifest/identity.h"

namespace norv {
namespace {

TEST(MainWindowAddress, ByPlace) {
  const std::string cloud(CLOUD_URL);
  const std::string key = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* name;
    std::string server;
    std::optional<std::string> saved;
    std::optional<uint16_t> port;
    std::optional<std::string> key;
    bool serves;  // our own server takes 127.0.0.1:port
    std::optional<std::string> want;
    bool asks;  // whether who listens is asked
  };
  const Case cases[] = {
      {"this computer signs in with its key", "http://127.0.0.1:47310", "this-computer", 47310, key,
       true, "http://127.0.0.1:47310/api/auth/local?key=" + key, true},
      {"the key goes to no one else", "http://127.0.0.1:47310", "this-computer", 47310, key, false,
       std::nullopt, true},
      {"no key yet", "http://127.0.0.1:47310", "this-computer", 47310, std::nullopt, false,
       "http://127.0.0.1:47310", false},
      {"no saved port", "http://127.0.0.1:47310", "this-computer", std::nullopt, key, false,
       "http://127.0.0.1:47310", false},
      {"the cloud", cloud, cloud, std::nullopt, key, false, cloud + "/signin", false},
      {"a cloud with a slash is a server", cloud + "/", cloud + "/", std::nullopt, std::nullopt,
       false, cloud + "/", false},
      {"a server keeps its address", "https://norv.example.com", "https://norv.example.com", 47310,
       key, false, "https://norv.example.com", false},
  };
  for (const Case& c : cases) {
    Config settings;
    settings.server = c.saved;
    settings.local_port = c.port;
    std::vector<uint16_t> asked;
    auto serves = [&](uint16_t port) {
      asked.push_back(port);
      return c.serves;
    };
    EXPECT_EQ(main_window_address(c.server, settings, c.key, serves), c.want) << c.name;
    EXPECT_EQ(asked, c.asks ? std::vector<uint16_t>{47310} : std::vector<uint16_t>{}) << c.name;
  }
}

}  // namespace
}  // namespace norv
