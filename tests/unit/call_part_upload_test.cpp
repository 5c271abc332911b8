// The part upload's state machine against a scripted service and a fake clock.
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/http_reason.h"
#include "call/meeting_path.h"
#include "call/part_upload.h"
#include "manifest/answered_text.h"

namespace norv {
namespace {

using std::chrono::seconds;

// The failure text the script gives by default; when the upload gives up, its notice is this text
// followed by ". Norv writes the notes from what arrived."
constexpr const char* UNREACHABLE = "Can't reach Norv: Failed to connect to 127.0.0.1 port 9";

// A service that answers each part by a script (a part's answers in turn, then "sent"),
// and the finish by another; it logs every request as "p3" or "finish {...}".
struct ScriptedService {
  // Handed out front first by next_chunk; record(n) fills it with the chunks of parts 0 to n−1 in
  // order.
  std::deque<AudioChunk> chunks;
  // Answers queued per part number; a part whose queue is empty or was never set gets
  // default_answer.
  std::map<std::uint64_t, std::deque<PartOutcome>> part_answers;
  PartOutcome default_answer{PartOutcomeKind::sent, {}};
  std::deque<FinishOutcome> finish_answers;
  std::vector<std::string> log;
  // Waits the upload asked for, recorded without sleeping, so a test checks the retry schedule
  // instantly.
  std::vector<seconds> sleeps;
  // Counts chunks pulled, to show that the upload stops taking audio after a gone answer.
  int chunks_taken = 0;

  UploadPorts ports() {
    UploadPorts p;
    p.next_chunk = [this]() -> std::optional<AudioChunk> {
      if (chunks.empty()) return std::nullopt;
      ++chunks_taken;
      AudioChunk next = std::move(chunks.front());
      chunks.pop_front();
      return next;
    };
    p.send_part = [this](std::uint64_t part, const AudioChunk& chunk) {
      log.push_back("p" + std::to_string(part));
      // Parts are numbered by their place in the chunk queue from 0, so part n must carry
      // chunk_for(n).
      EXPECT_EQ(chunk, chunk_for(part)) << "part " << part << " carries its own audio";
      auto& answers = part_answers[part];
      if (answers.empty()) return default_answer;
      PartOutcome next = answers.front();
      answers.pop_front();
      return next;
    };
    // Bodies are logged as compact JSON so tests compare them as exact strings such as {"parts":4}
    // or {}.
    p.send_finish = [this](const Json& body) {
      log.push_back("finish " + to_compact_json(body));
      if (finish_answers.empty()) return FinishOutcome{FinishOutcomeKind::done, {}};
      FinishOutcome next = finish_answers.front();
      finish_answers.pop_front();
      return next;
    };
    p.sleep = [this](seconds wait) { sleeps.push_back(wait); };
    return p;
  }

  // Four bytes all equal to part + 1, so parts 0 to 254 each carry audio no other part has.
  static AudioChunk chunk_for(std::uint64_t part) {
    return AudioChunk(4, static_cast<std::uint8_t>(part + 1));
  }
  void record(std::uint64_t parts) {
    for (std::uint64_t i = 0; i < parts; ++i) chunks.push_back(chunk_for(i));
  }
};

PartOutcome failed(const std::string& text = UNREACHABLE) {
  return {PartOutcomeKind::failed, text};
}
const PartOutcome gone_outcome{PartOutcomeKind::gone, {}};

using Log = std::vector<std::string>;

TEST(PartUpload, EveryPartAcceptedIsSentOnceThenFinishedWithTheCount) {
  ScriptedService service;
  service.record(4);
  UploadEnd end = run_part_upload(service.ports());
  EXPECT_EQ(service.log, (Log{"p0", "p1", "p2", "p3", R"(finish {"parts":4})"}));
  EXPECT_TRUE(end.finished);
  EXPECT_FALSE(end.notice);
  EXPECT_TRUE(service.sleeps.empty()) << "the first final pass starts at once";
}

TEST(PartUpload, AFailedPartIsRetriedAfterEachNewPartLowestFirst) {
  ScriptedService service;
  service.record(9);
  // Part 3 fails five times, part 7 once: while both wait, only part 3 is tried again.
  service.part_answers[3] = {failed(), failed(), failed(), failed(), failed()};
  service.part_answers[7] = {failed()};
  UploadEnd end = run_part_upload(service.ports());
  // p3 fails when sent and again on its immediate retry. Each new part p4 to p7 is then followed
  // by one retry of the lowest missing part. p3's sixth try gets the default answer after p7
  // fails, so p7 is retried only after p8.
  EXPECT_EQ(service.log, (Log{"p0", "p1", "p2", "p3", "p3", "p4", "p3", "p5", "p3", "p6", "p3",
                              "p7", "p3", "p8", "p7", R"(finish {"parts":9})"}));
  EXPECT_TRUE(end.finished);
  EXPECT_FALSE(end.notice);
}

TEST(PartUpload, PartsStillMissingAtTheEndAreSentInTheFinalPasses) {
  ScriptedService service;
  service.record(2);
  service.part_answers[0] = {failed(), failed(), failed()};  // sent, retried, first pass
  service.part_answers[1] = {failed(), failed()};            // sent, first pass
  UploadEnd end = run_part_upload(service.ports());
  // While recording, p0 fails, its retry fails, p1 fails, and the retry again picks p0, the
  // lowest. The first final pass starts with no wait: p0 is accepted and p1 fails. After 2 s the
  // second pass sends p1.
  EXPECT_EQ(service.log, (Log{"p0", "p0", "p1", "p0", "p0", "p1", "p1", R"(finish {"parts":2})"}));
  EXPECT_EQ(service.sleeps, (std::vector<seconds>{seconds(2)}));
  EXPECT_TRUE(end.finished);
}

TEST(PartUpload, UnreachableForTheWholeCallGivesUpAfterSixPassesWithANotice) {
  ScriptedService service;
  service.record(3);
  service.default_answer = failed();
  UploadEnd end = run_part_upload(service.ports());
  // Five waits separate the six final passes, growing from 2 s to 60 s.
  EXPECT_EQ(service.sleeps,
            (std::vector<seconds>{seconds(2), seconds(5), seconds(15), seconds(30), seconds(60)}));
  // rfind with position 0 tests for the "finish" prefix, so no line may be a finish request.
  for (const auto& line : service.log) EXPECT_NE(line.rfind("finish", 0), 0u) << "no finish";
  // Three sends and three retries while recording, then three parts in each of six passes.
  EXPECT_EQ(service.log.size(), 6u + 6u * 3u);
  EXPECT_FALSE(end.finished);
  // The notice repeats the last failure text and adds the closing sentence.
  EXPECT_EQ(end.notice, std::string(UNREACHABLE) + ". Norv writes the notes from what arrived.");
}

TEST(PartUpload, AConflictOnTheFirstFinishSendsAnEmptyFinishAfterTwoSeconds) {
  ScriptedService service;
  service.record(2);
  service.finish_answers = {{FinishOutcomeKind::conflict, {}}, {FinishOutcomeKind::done, {}}};
  UploadEnd end = run_part_upload(service.ports());
  // After a conflict on the counted finish the upload waits 2 s, then sends a finish with an empty
  // body.
  EXPECT_EQ(service.log, (Log{"p0", "p1", R"(finish {"parts":2})", "finish {}"}));
  EXPECT_EQ(service.sleeps, (std::vector<seconds>{seconds(2)}));
  EXPECT_TRUE(end.finished);
  EXPECT_FALSE(end.notice);
}

TEST(PartUpload, AFinishThatNeverGetsThroughNamesTheLastError) {
  ScriptedService service;
  service.record(1);
  // Six failing finishes need five waits between them; the notice names the last error's text.
  for (int i = 0; i < 6; ++i)
    service.finish_answers.push_back({FinishOutcomeKind::failed, answered_text(503)});
  UploadEnd end = run_part_upload(service.ports());
  EXPECT_EQ(service.sleeps.size(), 5u);
  EXPECT_EQ(end.notice,
            "Norv answered 503 Service Unavailable. Norv writes the notes from what arrived.");
}

TEST(PartUpload, AConflictOnANewPartEndsAtOnceWithoutFinishOrNotice) {
  ScriptedService service;
  service.record(5);
  service.part_answers[2] = {gone_outcome};
  UploadEnd end = run_part_upload(service.ports());
  EXPECT_EQ(service.log, (Log{"p0", "p1", "p2"}));
  // Only three of the five chunks were taken, so the gone answer on part 2 ends the upload before
  // it asks for more audio.
  EXPECT_EQ(service.chunks_taken, 3) << "no part is taken after the conflict";
  EXPECT_TRUE(end.gone);
  EXPECT_FALSE(end.finished);
  EXPECT_FALSE(end.notice);
}

TEST(PartUpload, AConflictOnARetryWhileRecordingCountsAsAFailure) {
  ScriptedService service;
  service.record(3);
  service.part_answers[0] = {failed(), gone_outcome};
  UploadEnd end = run_part_upload(service.ports());
  // The gone answer on p0's retry counts as a failure: p0 stays missing, is retried after p1 and
  // then gets the default answer; nothing is missing after p2.
  EXPECT_EQ(service.log, (Log{"p0", "p0", "p1", "p0", "p2", R"(finish {"parts":3})"}));
  EXPECT_TRUE(end.finished);
}

TEST(PartUpload, AConflictInAFinalPassEndsWithoutFinishOrNotice) {
  ScriptedService service;
  service.record(1);
  service.part_answers[0] = {failed(), failed(), gone_outcome};
  UploadEnd end = run_part_upload(service.ports());
  // p0 fails when sent and when retried, then gets gone in the first final pass, which ends the
  // upload with no finish.
  EXPECT_EQ(service.log, (Log{"p0", "p0", "p0"}));
  EXPECT_TRUE(end.gone);
  EXPECT_FALSE(end.notice);
}

TEST(PartUpload, NotSignedInAtTheFinishEndsAtOnceWithTheSignInText) {
  ScriptedService service;
  service.record(2);
  const std::string sign_in = "Sign in to Norv first: open Norv from the tray and sign in";
  service.finish_answers = {{FinishOutcomeKind::unbuildable, sign_in}};
  UploadEnd end = run_part_upload(service.ports());
  EXPECT_EQ(end.notice, sign_in);
  // An unbuildable finish is not retried: there is no wait, and the notice is its text alone
  // without the closing sentence.
  EXPECT_TRUE(service.sleeps.empty());
  EXPECT_FALSE(end.finished);
}

TEST(PartUpload, NoSoundFinishesWithNoParts) {
  ScriptedService service;
  UploadEnd end = run_part_upload(service.ports());
  // With no chunks, the finish is still sent, with a count of zero parts.
  EXPECT_EQ(service.log, (Log{R"(finish {"parts":0})"}));
  EXPECT_TRUE(end.finished);
}

TEST(PartUpload, AnswerTextsNameTheStatusAndItsReason) {
  EXPECT_EQ(answered_text(503), "Norv answered 503 Service Unavailable");
  EXPECT_EQ(answered_text(500), "Norv answered 500 Internal Server Error");
  EXPECT_EQ(answered_text(404), "Norv answered 404 Not Found");
  // Codes without a known reason phrase, as 299 and 599, get "<unknown status code>" instead.
  EXPECT_EQ(answered_text(299), "Norv answered 299 <unknown status code>");
  EXPECT_EQ(answered_text(599), "Norv answered 599 <unknown status code>");
  EXPECT_EQ(http_reason_phrase(100), "Continue");
  EXPECT_EQ(http_reason_phrase(511), "Network Authentication Required");
}

TEST(MeetingPath, TheIdIsOneEncodedSegment) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"m-12_AbZ", "/api/meetings/m-12_AbZ"},
      {"", "/api/meetings/"},
      {"a/b", "/api/meetings/a%2Fb"},
      {"../health", "/api/meetings/%2E%2E%2Fhealth"},
      {"x/../../y", "/api/meetings/x%2F%2E%2E%2F%2E%2E%2Fy"},
      {"a?b#c", "/api/meetings/a%3Fb%23c"},
      {"a b%2F", "/api/meetings/a%20b%252F"},
      {"...", "/api/meetings/%2E%2E%2E"},
      {"caf\xc3\xa9", "/api/meetings/caf%C3%A9"},
  };
  // Each id becomes one percent-encoded segment. '/', '?', '#', space, '%' and every '.' in these
  // cases are escaped, and bytes above 0x7F become uppercase hex. Letters, digits, '-' and '_'
  // stay as they are, and an empty id leaves just the trailing slash.
  for (const auto& [id, path] : cases) EXPECT_EQ(meeting_path(id), path) << id;
  // An id of only "." or ".." gives no path at all.
  EXPECT_FALSE(meeting_path("."));
  EXPECT_FALSE(meeting_path(".."));
  // A part path appends /parts/ and the decimal part number to the meeting path.
  EXPECT_EQ(meeting_part_path("/api/meetings/m1", 12), "/api/meetings/m1/parts/12");
}

}  // namespace
}  // namespace norv
