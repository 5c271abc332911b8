/*
 * Tests the live session's rules without a network: the reconnect backoff, the event-stream
 * address built from a server URL, message parsing with defaults, and the per-tag notification
 * throttle. It also covers applying messages and state snapshots to a Server. Recorder supplies
 * ServerHooks that log each notification and count tray refreshes. handle_server_text,
 * apply_server_state and notify_once then act on the Server's bots, threads and notified maps,
 * which the tests read back.
 */
#include <gtest/gtest.h>

#include "server/live_session.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ReconnectDelay, GrowsToFifteenAndRestartsAfterAConnectedSession) {
  struct Turn {
    bool had_connected;
    int wait;
  };
  // Each row: the session that just ended, then the wait before the next one.
  const Turn turns[] = {
      {false, 1},
      {false, 2},
      {false, 4},
      {false, 8},
      {false, 15},
      {false, 15},
      {false, 15},
      {true, 15},  // the wait after a connected session is the delay then
                   // in force
      {false, 1},
      {false, 2},
      {false, 4},
      {true, 8},
      {true, 1},
      {true, 1},
      {false, 1},
      {false, 2},
  };
  // delay carries each step's next_delay into the next turn, as a session loop would, starting at
  // 1 second.
  int delay = 1;
  int row = 0;
  for (const Turn& t : turns) {
    // The wait is always the delay in force. After a session that never connected, the delay
    // doubles up to a cap of 15, so 8 becomes 15 and not 16. After a connected session it drops
    // back to 1 for the session that follows.
    ReconnectStep step = next_reconnect_step(delay, t.had_connected);
    EXPECT_EQ(step.wait_seconds, t.wait) << "row " << row;
    delay = step.next_delay;
    EXPECT_LE(delay, 15);
    ++row;
  }
  EXPECT_EQ(next_reconnect_step(8, false).next_delay, 15);  // not 16
}

TEST(EventStreamUrl, ReplacesTheFirstHttp) {
  // Only the leading scheme changes, http to ws and https to wss, so an "http" inside the host
  // stays. The /ws path and the client and system query are always appended.
  EXPECT_EQ(event_stream_url("http://127.0.0.1:47310"),
            "ws://127.0.0.1:47310/ws?client=desktop&system=linux");
  EXPECT_EQ(event_stream_url("https://app.norv.dev"),
            "wss://app.norv.dev/ws?client=desktop&system=linux");
  EXPECT_EQ(event_stream_url("https://http.example"),
            "wss://http.example/ws?client=desktop&system=linux");
}

TEST(ServerMessages, ParsedWithDefaults) {
  struct Case {
    const char* text;
    std::optional<ServerMessage> expected;
  };
  // Fields of the wrong type fall back to defaults: tag and body to empty, title to Norv, the
  // approval summary to the open-Norv text, botId to none and threadId to empty. An unknown or
  // mis-cased type, a non-string type, JSON that is not an object, and unparsable text give no
  // message at all.
  const Case cases[] = {
      {R"({"type":"notify"})", NotifyMessage{"", "Norv", ""}},
      {R"({"type":"notify","tag":"t","title":"T","body":"B","x":1})", NotifyMessage{"t", "T", "B"}},
      {R"({"type":"notify","tag":5,"title":null,"body":["b"]})", NotifyMessage{"", "Norv", ""}},
      {R"({"type":"approval.requested","approval":{"botId":"b1","threadId":"t1"}})",
       ApprovalMessage{"b1", "Open Norv to answer.", "t1"}},
      {R"({"type":"approval.requested","approval":{"botId":7,"summary":"Go?","threadId":1}})",
       ApprovalMessage{std::nullopt, "Go?", ""}},
      {R"({"type":"approval.requested","approval":"nope"})",
       ApprovalMessage{std::nullopt, "Open Norv to answer.", ""}},
      {R"({"type":"approval.requested"})",
       ApprovalMessage{std::nullopt, "Open Norv to answer.", ""}},
      {R"({"type":"thread.upserted","thread":{"id":"t9","status":"needs_you"}})",
       ThreadMessage{"t9", "needs_you"}},
      {R"({"type":"thread.upserted","thread":[1]})", ThreadMessage{"", ""}},
      {R"({"type":"thread.upserted"})", ThreadMessage{"", ""}},
      {"hello", std::nullopt},
      {R"({"type":"Notify"})", std::nullopt},
      {R"({"type":5})", std::nullopt},
      {R"({"tag":"x"})", std::nullopt},
      {R"(["notify"])", std::nullopt},
      {R"("notify")", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_server_message(c.text), c.expected) << c.text;
  }
}

// The hooks capture this, so a Recorder must outlive any Server given its hooks.
struct Recorder {
  std::vector<std::pair<std::string, std::string>> shown;
  int refreshes = 0;
  ServerHooks hooks() {
    ServerHooks h;
    h.show_notification = [this](const std::string& t, const std::string& b) {
      shown.emplace_back(t, b);
    };
    h.refresh_tray = [this] { ++refreshes; };
    return h;
  }
};

TEST(ServerMessages, ApplyUpdatesMapsAndCallsTheShell) {
  Recorder recorder;
  Server server(*HttpClient::create(), "http://x", recorder.hooks());
  // Only b1 has a name, so the second approval's title uses the generic bot name.
  server.bots.set({{"b1", "Scout"}});

  handle_server_text(server,
                     R"({"type":"approval.requested","approval":{"botId":"b1","threadId":"t1"}})");
  handle_server_text(
      server,
      R"({"type":"approval.requested","approval":{"botId":"b2","threadId":"t2","summary":"Pay?"}})");
  handle_server_text(server,
                     R"({"type":"thread.upserted","thread":{"id":"t9","status":"needs_you"}})");
  // t9 ends with the status from the later upsert, and the unparsable text neither notifies nor
  // changes a map. The tray is refreshed twice in all.
  handle_server_text(server, R"({"type":"thread.upserted","thread":{"id":"t9","status":"done"}})");
  handle_server_text(server, "not json");
  EXPECT_EQ(recorder.shown, (std::vector<std::pair<std::string, std::string>>{
                                {"Scout is asking first", "Open Norv to answer."},
                                {"A bot is asking first", "Pay?"}}));
  EXPECT_EQ(server.threads.get(), (std::map<std::string, std::string>{{"t9", "done"}}));
  EXPECT_EQ(recorder.refreshes, 2);
}

TEST(ServerState, RefillsBotsAndThreads) {
  Recorder recorder;
  Server server(*HttpClient::create(), "http://x", recorder.hooks());
  server.threads.set({{"old", "needs_you"}});
  // For b1, the later name replaces the earlier one. A name that is not a string becomes the
  // generic name. The entries without a string id end up under the empty key with the generic
  // name. A thread without a status maps to an empty string.
  apply_server_state(server, Json::parse(R"({
      "bots":[{"id":"b1","name":"A"},{"id":"b1","name":"B"},{"id":2,"name":"N"},{"id":"b3","name":false},7],
      "threads":[{"id":"t1","status":"needs_you"},{"id":"t2"}]})"));
  using Map = std::map<std::string, std::string>;
  // The map is replaced rather than merged, so the old thread is gone.
  EXPECT_EQ(server.bots.get(), (Map{{"", "A bot"}, {"b1", "B"}, {"b3", "A bot"}}));
  EXPECT_EQ(server.threads.get(), (Map{{"t1", "needs_you"}, {"t2", ""}}));

  // A snapshot whose bots or threads is missing or not an array empties that map.
  for (const char* state : {"null", "[]", R"({"bots":{},"threads":"x"})"}) {
    apply_server_state(server, Json::parse(state));
    EXPECT_TRUE(server.bots.get().empty()) << state;
    EXPECT_TRUE(server.threads.get().empty()) << state;
  }
}

TEST(NotifyOnce, TenWholeSecondsPerTag) {
  const Clock::time_point t0 = Clock::now();
  struct Case {
    std::optional<Clock::duration> since;
    bool may;
  };
  // A tag may notify again only once at least 10 whole seconds have passed since its last shown
  // notification. At 9999 ms it is still too soon, and a tag with no earlier time may always
  // notify.
  const Case cases[] = {
      {std::nullopt, true}, {0ms, false},    {9900ms, false}, {9999ms, false},
      {10s, true},          {10500ms, true}, {1h, true},
  };
  for (const Case& c : cases) {
    std::optional<Clock::time_point> last;
    if (c.since) last = t0 - *c.since;
    EXPECT_EQ(may_notify_again(last, t0), c.may);
  }

  Recorder recorder;
  Server server(*HttpClient::create(), "http://x", recorder.hooks());
  notify_once(server, "", "Norv", "", t0);
  notify_once(server, "", "Norv", "", t0 + 9900ms);    // skipped
  notify_once(server, "other", "O", "", t0 + 9900ms);  // another tag
  notify_once(server, "", "Norv", "again", t0 + 10s);  // 10 s after the first
  notify_once(server, "", "Norv", "", t0 + 19s);       // 9 s after the last shown
  EXPECT_EQ(recorder.shown, (std::vector<std::pair<std::string, std::string>>{
                                {"Norv", ""}, {"O", ""}, {"Norv", "again"}}));
  // notified keeps one time per tag, so two tags give two entries however many calls were made.
  EXPECT_EQ(server.notified.get().size(), 2u);
}

}  // namespace
}  // namespace norv
