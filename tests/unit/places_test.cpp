/*
 * Checks how places_json lists places from a Config, and how next_remote_server walks the server
 * history. Small helpers build the expected JSON, writing each place's keys in the order that the
 * compact output must match byte for byte. Each table case sets the current server, the history
 * and the cloud workspaces, then compares the whole list. This computer comes first in every case,
 * loopback history is dropped unless it is current, and the cloud appears once.
 */
#include "server/places.h"

#include <gtest/gtest.h>

#include "manifest/identity.h"

namespace norv {
namespace {

// A std::string copy of CLOUD_URL, so cases can concatenate it, as the trailing-slash case does.
const std::string CLOUD(CLOUD_URL);

std::string computer(bool current) {
  return std::string(R"({"current":)") + (current ? "true" : "false") +
         R"(,"id":"this-computer","kind":"computer"})";
}
std::string server(const std::string& id, bool current) {
  return std::string(R"({"current":)") + (current ? "true" : "false") + R"(,"id":")" + id +
         R"(","kind":"server"})";
}
// workspaces is raw JSON spliced in as it stands; the default gives an empty array.
std::string cloud(bool current, const std::string& workspaces = "[]") {
  return std::string(R"({"current":)") + (current ? "true" : "false") + R"(,"id":")" + CLOUD +
         R"(","kind":"cloud","workspaces":)" + workspaces + "}";
}
std::string list(std::initializer_list<std::string> places) {
  std::string out = "[";
  // out.size() > 1 holds once something follows the opening bracket, so commas go only between
  // entries: list({a, b}) gives "[a,b]".
  for (const auto& p : places) out += (out.size() > 1 ? "," : "") + p;
  return out + "]";
}

TEST(Places, ListsFromSettings) {
  struct Case {
    const char* name;
    std::optional<std::string> server;
    std::vector<std::string> servers;
    std::vector<CloudWorkspace> workspaces;
    std::string want;
  };
  const Case cases[] = {
      {"empty settings", std::nullopt, {}, {}, list({computer(false), cloud(false)})},
      {"loopback history is held back",
       std::nullopt,
       {"http://localhost:47310", "https://127.0.0.1", "http://[::1]:3000", "ws://LOCALHOST",
        "http://127.1.2.3:80", "http://[0:0:0:0:0:0:0:1]", "http://0x7f000001/", "foo://127.0.0.1",
        "foo://localhost", "foo://[::1]/x"},
       {},
       list({computer(false), cloud(false)})},
      {"other hosts pass",
       std::nullopt,
       {"http://10.0.0.1:8080", "https://example.com", "http://localhost.example.com",
        "http://128.0.0.1", "http://[::2]"},
       {},
       list({computer(false), server("http://10.0.0.1:8080", false),
             server("https://example.com", false), server("http://localhost.example.com", false),
             server("http://128.0.0.1", false), server("http://[::2]", false), cloud(false)})},
      {"unparsable text is listed as a server",
       std::nullopt,
       {"not a url", "http://example.com:99999"},
       {},
       list({computer(false), server("not a url", false), server("http://example.com:99999", false),
             cloud(false)})},
      {"current loopback server is still listed, after the history",
       "http://localhost:47310",
       {"https://a.example", "http://localhost:47310"},
       {},
       list({computer(false), server("https://a.example", false),
             server("http://localhost:47310", true), cloud(false)})},
      {"cloud in history keeps its position",
       CLOUD,
       {"https://a.example", CLOUD, "https://b.example"},
       {{"team", "Team"}, {"home", "Home"}},
       list({computer(false), server("https://a.example", false),
             cloud(true, R"([{"name":"Team","slug":"team"},{"name":"Home","slug":"home"}])"),
             server("https://b.example", false)})},
      {"this computer is current",
       "this-computer",
       {"https://a.example"},
       {},
       list({computer(true), server("https://a.example", false), cloud(false)})},
      {"trailing slash is not the cloud",
       std::nullopt,
       {CLOUD + "/"},
       {},
       list({computer(false), server(CLOUD + "/", false), cloud(false)})},
      {"duplicates stay",
       "https://a.example",
       {"https://a.example", "https://a.example"},
       {},
       list({computer(false), server("https://a.example", true), server("https://a.example", true),
             cloud(false)})},
      {"empty current server is not listed", "", {}, {}, list({computer(false), cloud(false)})},
      {"current cloud not in history is listed once",
       CLOUD,
       {},
       {},
       list({computer(false), cloud(true)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Config per case, so nothing carries over from the case before.
    Config config;
    config.server = c.server;
    config.servers = c.servers;
    config.cloud_workspaces = c.workspaces;
    EXPECT_EQ(to_compact_json(places_json(config)), c.want);
  }
}

// position is where the search resumes; each call skips loopback entries and leaves position just
// past the entry it returns.
TEST(Places, NextRemoteServerSteps) {
  const std::vector<std::string> servers = {"http://localhost", "https://a.example",
                                            "http://127.0.0.1:1", "https://b.example"};
  size_t position = 0;
  // From 0: index 0 is loopback, so index 1 is returned and position becomes 2.
  EXPECT_EQ(next_remote_server(servers, position), "https://a.example");
  EXPECT_EQ(position, 2u);
  EXPECT_EQ(next_remote_server(servers, position), "https://b.example");
  EXPECT_EQ(position, 4u);
  // Past the last remote entry nothing is returned, and position stays at the size, 4.
  EXPECT_EQ(next_remote_server(servers, position), std::nullopt);
  EXPECT_EQ(position, 4u);

  const std::vector<std::string> only_loopback = {"http://[::1]", "http://127.9.9.9"};
  position = 0;
  // With only loopback entries every one is skipped: nothing is returned, yet position still moves
  // to the end, 2.
  EXPECT_EQ(next_remote_server(only_loopback, position), std::nullopt);
  EXPECT_EQ(position, 2u);
}

}  // namespace
}  // namespace norv
