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
    std::string want;
  };
  const Case cases[] = {
      {"this computer signs in with its key", "http://127.0.0.1:47310", "this-computer", 47310, key,
       "http://127.0.0.1:47310/api/auth/local?key=" + key},
      {"no key yet", "http://127.0.0.1:47310", "this-computer", 47310, std::nullopt,
       "http://127.0.0.1:47310"},
      {"no saved port", "http://127.0.0.1:47310", "this-computer", std::nullopt, key,
       "http://127.0.0.1:47310"},
      {"the cloud", cloud, cloud, std::nullopt, key, cloud + "/signin"},
      {"a cloud with a slash is a server", cloud + "/", cloud + "/", std::nullopt, std::nullopt,
       cloud + "/"},
      {"a server keeps its address", "https://norv.example.com", "https://norv.example.com", 47310,
       key, "https://norv.example.com"},
  };
  for (const Case& c : cases) {
    Config settings;
    settings.server = c.saved;
    settings.local_port = c.port;
    EXPECT_EQ(main_window_address(c.server, settings, c.key), c.want) << c.name;
  }
}

}  // namespace
}  // namespace norv
