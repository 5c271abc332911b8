// Starting, uploading and ending a recording against a real HTTP service on 127.0.0.1,
// with a recorder that sends scripted parts instead of sound.
#include "call/recording.h"

#include <gtest/gtest.h>

#include <thread>

#include "call/upload_recording.h"
#include "fake_service.h"
#include "recording_hooks.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using testing::FakeService;
using testing::make_server;
using testing::ShellRecord;

// Every failed start shows this title; the tests compare whole (title, body) pairs, so only the
// body differs from case to case.
constexpr const char* FAILED_START = "Norv couldn't start recording";

// A recorder that reports `start` and then sends `parts` (each of its own letter).
std::function<void(StartSender, StopFlag, ChunkSender)> scripted_recorder(RecorderStart start,
                                                                          int parts) {
  // start and parts are captured by value, so the returned function keeps its own copies for
  // whenever the call's run_recorder hook is invoked.
  return [start, parts](StartSender report, StopFlag, ChunkSender chunks) {
    // The start report goes out before any part; the tests pass an empty std::optional as a start
    // that worked and an error(...) value as one that failed with that text.
    report.send(start);
    for (int i = 0; i < parts; ++i) {
      // Part i is 1000 bytes all set to 'a' + i, so part 0 is 1000 'a's and part 2 is 1000 'c's. A
      // false from send means parts are no longer taken, and the recorder returns early.
      if (!chunks.send(AudioChunk(1000, static_cast<std::uint8_t>('a' + i)))) return;
    }
  };
}

// The fixture gives each test a fake service, a server built from that service's URL and a shared
// ShellRecord, and a Call whose hooks log notifications and pill texts under one mutex for the
// test thread to read.
class CallRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server shares the record, so a test can change the cookies it hands out while a call is
    // running, as NotSignedInAtTheFinishTellsTheUser does.
    server = make_server(service.url(), record);
    // The hooks may run while an upload task is still going, so each one appends under the mutex
    // that shown() and the tests also lock.
    call.hooks.show_notification = [this](const std::string& title, const std::string& body) {
      std::lock_guard lock(mutex);
      notifications.emplace_back(title, body);
    };
    call.hooks.update_call_pill = [this](const std::optional<Json>& payload) {
      std::lock_guard lock(mutex);
      // A missing payload means the pill was hidden and is logged as "(hidden)", which lets a test
      // check that the last pill change hid it; otherwise the payload's "text" field is logged.
      pills.push_back(payload ? (*payload)["text"].get<std::string>() : "(hidden)");
    };
    // By default the recorder starts and sends three parts, which the first test expects as parts
    // 0 to 2.
    call.hooks.run_recorder = scripted_recorder(std::optional<std::string>(), 3);
  }

  // Every route answers with a JSON content type, whatever the status.
  void meeting(const std::string& path, int status, const std::string& body) {
    service.route(
        {{"path", path}, {"status", status}, {"body", body}, {"content_type", "application/json"}});
  }
  // Makes a meeting that is waiting for this computer: its GET reports source "computer" and
  // status "waiting", and start, finish and parts 0 to 3 all answer 200 with {}. A test that needs
  // another answer routes the same path again afterwards.
  void waiting_meeting(const std::string& id) {
    meeting("/api/meetings/" + id, 200, R"({"source":"computer","status":"waiting"})");
    meeting("/api/meetings/" + id + "/start", 200, "{}");
    meeting("/api/meetings/" + id + "/finish", 200, "{}");
    for (int n = 0; n < 4; ++n)
      meeting("/api/meetings/" + id + "/parts/" + std::to_string(n), 200, "{}");
  }
  // Waits for the upload task to end; false after 15 s.
  bool uploads_end() {
    // 300 turns of 50 ms bound the wait at 15 s. call.uploads reads 0 once no upload task is left.
    for (int i = 0; i < 300 && call.uploads.load() != 0; ++i) std::this_thread::sleep_for(50ms);
    return call.uploads.load() == 0;
  }
  // Paths of the logged requests with the given method, kept in the order the service received
  // them.
  std::vector<std::string> requested(const std::string& method) {
    std::vector<std::string> paths;
    for (const Json& r : service.requests())
      if (r["method"] == method) paths.push_back(r["path"].get<std::string>());
    return paths;
  }
  // The copy is made under the lock, so the caller gets a stable list while the hooks may still be
  // appending.
  std::vector<std::pair<std::string, std::string>> shown() {
    std::lock_guard lock(mutex);
    return notifications;
  }

  FakeService service;
  std::shared_ptr<ShellRecord> record = std::make_shared<ShellRecord>();
  std::unique_ptr<Server> server;
  // The pill tick may look at the state up to a second after a test; it is never freed.
  Call& call = *new Call();
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> notifications;
  std::vector<std::string> pills;
};

// Three scripted parts should give one GET, the start POST, three PUTs and a finish that reports
// three parts.
TEST_F(CallRecording, StartsUploadsEveryPartAndFinishesWithTheCount) {
  waiting_meeting("m1");
  run_start_recording(call, *server, "m1");
  ASSERT_TRUE(uploads_end());

  EXPECT_EQ(requested("GET"), (std::vector<std::string>{"/api/meetings/m1"}));
  EXPECT_EQ(requested("PUT"),
            (std::vector<std::string>{"/api/meetings/m1/parts/0", "/api/meetings/m1/parts/1",
                                      "/api/meetings/m1/parts/2"}));
  // The log runs in order: index 0 is the GET, 1 is the start, 2 is part 0, and the last entry is
  // the finish.
  Json seen = service.requests();
  for (const Json& r : seen) {
    // Every request, parts included, carries the cookie header built from the record's cookies.
    EXPECT_EQ(r["headers"]["cookie"], "norv_session=s3cret; theme=dark");
    if (r["method"] == "PUT") {
      EXPECT_EQ(r["headers"]["content-type"], "application/octet-stream");
      EXPECT_EQ(r["body"].get<std::string>().size(), 1000u);
    }
  }
  EXPECT_EQ(seen[1]["path"], "/api/meetings/m1/start");
  EXPECT_EQ(seen[1]["body"], "{}");
  EXPECT_EQ(seen.back()["path"], "/api/meetings/m1/finish");
  // The finish body counts the parts that were sent: three parts give {"parts":3}.
  EXPECT_EQ(seen.back()["body"], R"({"parts":3})");
  EXPECT_EQ(seen[2]["body"].get<std::string>(), std::string(1000, 'a'));

  // The recorder ended on its own: the upload task released the slot and hid the pill.
  EXPECT_FALSE(is_recording(call));
  std::lock_guard lock(mutex);
  // At least two pill changes are expected, the first shown at 0:00 and the last one hiding the
  // pill.
  ASSERT_GE(pills.size(), 2u);
  EXPECT_EQ(pills.front(), "Recording your call \u00b7 0:00");
  EXPECT_EQ(pills.back(), "(hidden)");
  EXPECT_TRUE(notifications.empty());
}

// Part 1 answers 409 here, so part 0 and part 1 are both PUT (two requests). After that the upload
// ends without a finish request and without telling the user.
TEST_F(CallRecording, AConflictOnANewPartEndsSilentlyAndReleasesTheSlot) {
  waiting_meeting("m1");
  meeting("/api/meetings/m1/parts/1", 409, R"({"error":"gone"})");
  call.hooks.run_recorder = [](StartSender report, StopFlag stop, ChunkSender chunks) {
    report.send(std::optional<std::string>());
    // Parts until told to stop, as the real recorder does.
    for (int i = 0; i < 200 && !stop->load(); ++i) {
      if (i < 2 && !chunks.send(AudioChunk(10, 'x'))) return;
      std::this_thread::sleep_for(20ms);
    }
  };
  run_start_recording(call, *server, "m1");
  ASSERT_TRUE(uploads_end());
  EXPECT_FALSE(is_recording(call));
  EXPECT_EQ(requested("PUT").size(), 2u);
  for (const auto& path : requested("POST")) EXPECT_EQ(path.find("/finish"), std::string::npos);
  EXPECT_TRUE(shown().empty());
}

// The record counts how many times the server asked it for cookies. The recorder waits for two
// such questions (at most 500 × 10 ms), then empties the cookies, so the finish request goes out
// signed out and the user is told to sign in.
TEST_F(CallRecording, NotSignedInAtTheFinishTellsTheUser) {
  waiting_meeting("m1");
  call.hooks.run_recorder = [this](StartSender report, StopFlag, ChunkSender chunks) {
    report.send(std::optional<std::string>());
    // Signed out once the start request has asked for the cookies.
    for (int i = 0; i < 500; ++i) {
      std::this_thread::sleep_for(10ms);
      std::lock_guard lock(record->mutex);
      if (record->cookie_questions >= 2) break;
    }
    {
      std::lock_guard lock(record->mutex);
      record->cookies = std::vector<WebCookie>{};  // signed out during the call
    }
    (void)chunks;
  };
  run_start_recording(call, *server, "m1");
  ASSERT_TRUE(uploads_end());
  EXPECT_EQ(shown(), (std::vector<std::pair<std::string, std::string>>{
                         {"Your call's recording didn't all reach Norv",
                          "Sign in to Norv first: open Norv from the tray and sign in"}}));
}

// Each case is a meeting whose start goes wrong at a different step, paired with the body of the
// notification that should follow.
TEST_F(CallRecording, FailedStartsSayWhyAndLeaveNothingRunning) {
  struct Case {
    const char* id;
    int status;
    const char* answer;
    RecorderStart report;
    const char* expected;
  };
  // An empty optional is a recorder that reports a good start.
  const RecorderStart fine = std::optional<std::string>();
  const Case cases[] = {
      {"gone", 404, R"({"error":"No such meeting"})", fine, "No such meeting"},
      {"started", 200, R"({"source":"computer","status":"started"})", fine,
       "This call isn't waiting to be recorded."},
      {"web", 200, R"({"source":"web","status":"waiting"})", fine,
       "This call isn't waiting to be recorded."},
      {"list", 200, R"([{"source":"computer","status":"waiting"}])", fine,
       "This call isn't waiting to be recorded."},
      {"deaf", 200, R"({"source":"computer","status":"waiting"})",
       error("Norv can't hear this computer: a, and b."),
       "Norv can't hear this computer: a, and b."},
      {"nostart", 200, R"({"source":"computer","status":"waiting"})", fine,
       "Norv couldn't do that"},
  };
  // Every start route answers 503. Only a case that gets as far as asking for a start can reach
  // that answer, as the POST check at the end confirms.
  for (const Case& c : cases) {
    meeting(std::string("/api/meetings/") + c.id, c.status, c.answer);
    meeting(std::string("/api/meetings/") + c.id + "/start", 503, "");
  }
  for (const Case& c : cases) {
    // Zero parts, so a start that somehow worked would have nothing to upload.
    call.hooks.run_recorder = scripted_recorder(c.report, 0);
    run_start_recording(call, *server, c.id);
    auto notes = shown();
    ASSERT_FALSE(notes.empty()) << c.id;
    EXPECT_EQ(notes.back(), (std::pair<std::string, std::string>{FAILED_START, c.expected}))
        << c.id;
    EXPECT_FALSE(is_recording(call)) << c.id;
    // These are checked as soon as run_start_recording returns, with no wait, so a failed start
    // must already have freed the slot and left no upload task.
    EXPECT_EQ(call.uploads.load(), 0u) << c.id;
  }
  // A recorder that never reports.
  call.hooks.run_recorder = [](StartSender, StopFlag, ChunkSender) {};
  // The meeting "deaf" is waiting, but this recorder never reports, so the start fails with the
  // recorder's own message and no start request is sent.
  run_start_recording(call, *server, "deaf");
  EXPECT_EQ(shown().back().second, "The recorder didn't start.");
  // Only the meetings that waited and whose recorder started were asked to start.
  std::vector<std::string> starts;
  for (const auto& path : requested("POST")) starts.push_back(path);
  // Of all the cases, only "nostart" both waited and had a recorder that started, so it alone
  // reached the start POST.
  EXPECT_EQ(starts, (std::vector<std::string>{"/api/meetings/nostart/start"}));
  std::lock_guard lock(mutex);
  // No failed start ever showed the pill.
  EXPECT_TRUE(pills.empty());
}

// This recorder idles until stop is set and then sends one last part, so the finish should report
// one part.
TEST_F(CallRecording, ASecondStartIsRefusedAndStopEndsTheFirst) {
  waiting_meeting("m1");
  call.hooks.run_recorder = [](StartSender report, StopFlag stop, ChunkSender chunks) {
    report.send(std::optional<std::string>());
    while (!stop->load()) std::this_thread::sleep_for(10ms);
    (void)chunks.send(AudioChunk(10, 'z'));  // the last part after the stop
  };
  run_start_recording(call, *server, "m1");
  ASSERT_TRUE(is_recording(call));
  // While a recording runs, call_pill_text yields a value.
  ASSERT_TRUE(call_pill_text(call));

  // A second start is refused before any request: the GET list checked at the end holds only m1.
  run_start_recording(call, *server, "m2");
  EXPECT_EQ(shown(),
            (std::vector<std::pair<std::string, std::string>>{
                {FAILED_START, "A call is already recording on this computer. Stop it first."}}));
  EXPECT_TRUE(is_recording(call));

  // stop_recording frees the slot and hides the pill at once; the last part and the finish are
  // sent afterwards, which is why the test waits for uploads_end.
  stop_recording(call);
  EXPECT_FALSE(is_recording(call));
  EXPECT_FALSE(call_pill_text(call));
  ASSERT_TRUE(uploads_end());
  Json seen = service.requests();
  EXPECT_EQ(seen.back()["path"], "/api/meetings/m1/finish");
  EXPECT_EQ(seen.back()["body"], R"({"parts":1})");
  EXPECT_EQ(requested("GET"), (std::vector<std::string>{"/api/meetings/m1"}));
}

// forget_recording clears the active recording only when the flag it is given is the active one's;
// an older flag leaves a newer recording in place.
TEST_F(CallRecording, AnOldUploadEndingLeavesANewerRecordingAlone) {
  auto older = std::make_shared<std::atomic<bool>>(true);
  auto newer = std::make_shared<std::atomic<bool>>(false);
  // The active recording holds the newer flag and a start time.
  call.active = ActiveRecording{newer, std::chrono::steady_clock::now()};
  forget_recording(call, older);
  EXPECT_TRUE(is_recording(call));
  forget_recording(call, newer);
  EXPECT_FALSE(is_recording(call));
}

// Answers map to outcomes: 204 is sent, 409 is gone, 503 is failed with the status text, and an
// unreachable service is failed with a "Can't reach" prefix.
TEST_F(CallRecording, PartAnswersMapToOutcomes) {
  meeting("/api/meetings/m1/parts/0", 204, "");
  meeting("/api/meetings/m1/parts/1", 409, "");
  meeting("/api/meetings/m1/parts/2", 503, "");
  AudioChunk chunk(4, 1);
  EXPECT_EQ(upload_recording_part(*server, "/api/meetings/m1", 0, chunk).kind,
            PartOutcomeKind::sent);
  EXPECT_EQ(upload_recording_part(*server, "/api/meetings/m1", 1, chunk).kind,
            PartOutcomeKind::gone);
  PartOutcome failed = upload_recording_part(*server, "/api/meetings/m1", 2, chunk);
  EXPECT_EQ(failed.kind, PartOutcomeKind::failed);
  EXPECT_EQ(failed.error, "Norv answered 503 Service Unavailable");
  // stop() ends the process, so the next connection is refused.
  service.stop();
  PartOutcome unreachable = upload_recording_part(*server, "/api/meetings/m1", 3, chunk);
  EXPECT_EQ(unreachable.kind, PartOutcomeKind::failed);
  // rfind with a position of 0 tests for a prefix: the result is 0 only when the error starts with
  // that text.
  EXPECT_EQ(unreachable.error.rfind("Can't reach Norv: ", 0), 0u) << unreachable.error;
}

}  // namespace
}  // namespace norv
