// The part upload, driven by the bytes: how many parts the recorder gives, and what the
// service answers to each part and finish request. Whatever the sequence, the requests
// follow the rules step by step:
//   - the n-th part taken is sent first as part n, with its own bytes, before the next
//     part is taken; after it, while any part is missing, the lowest missing one once;
//   - a part the service has accepted is never sent again;
//   - once the recorder has ended, each pass sends the missing parts once, lowest first,
//     after the next pause of RETRY_WAITS; the finish comes only when none is missing and
//     counts every part ({} after a 409 to a finish);
//   - a 409 to a new part, or to any part once the recorder ended, ends it all at once;
// and the end reports what happened: finished, gone, or the one notice with its text.
#include <chrono>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "call/part_upload.h"
#include "fuzz_check.h"
#include "fuzz_record.h"

namespace {

constexpr std::uint64_t MOST_PARTS = 48;
constexpr std::string_view NOTES = ". Norv writes the notes from what arrived.";

enum class Ended { no, gone, finished, unbuildable };

struct Service {
  explicit Service(FuzzedDataProvider& bytes) : in(bytes) {}

  FuzzedDataProvider& in;
  std::vector<norv::AudioChunk> taken;
  bool recorder_ended = false;
  std::set<std::uint64_t> missing;
  std::set<std::uint64_t> accepted;
  // While recording: the part just taken, then whether a retry of the lowest is due.
  std::optional<std::uint64_t> new_part;
  bool retry_due = false;
  // Once the recorder has ended.
  size_t passes = 0;
  std::deque<std::uint64_t> pass;
  bool finish_tried_in_pass = false;
  bool after_conflict = false;
  std::string last_error;
  Ended ended = Ended::no;
  std::string notice;

  // Most answers are a success, so that long uploads happen too; running out of bytes
  // makes every later answer a success.
  norv::PartOutcome part_answer() {
    const int pick = in.ConsumeIntegralInRange(0, 15);
    if (pick == 15) return {norv::PartOutcomeKind::gone, ""};
    if (pick >= 9) return {norv::PartOutcomeKind::failed, "Can't reach Norv: " + fuzz_utf8(in, 4)};
    return {norv::PartOutcomeKind::sent, ""};
  }

  void start_pass() {
    ++passes;
    FUZZ_CHECK(passes <= norv::RETRY_WAITS.size());
    pass.assign(missing.begin(), missing.end());
    finish_tried_in_pass = false;
  }

  std::optional<norv::AudioChunk> next_chunk() {
    FUZZ_CHECK(!recorder_ended && ended == Ended::no);
    FUZZ_CHECK(!new_part && !retry_due);
    if (taken.size() < MOST_PARTS && in.ConsumeBool()) {
      norv::AudioChunk chunk = {static_cast<std::uint8_t>(taken.size()), 0x5A};
      const std::string extra = fuzz_utf8(in, 3);
      chunk.insert(chunk.end(), extra.begin(), extra.end());
      new_part = taken.size();
      taken.push_back(chunk);
      return chunk;
    }
    recorder_ended = true;
    start_pass();
    return std::nullopt;
  }

  norv::PartOutcome send_part(std::uint64_t part, const norv::AudioChunk& chunk) {
    FUZZ_CHECK(ended == Ended::no);
    FUZZ_CHECK(part < taken.size());
    FUZZ_CHECK(chunk == taken[part]);
    FUZZ_CHECK(accepted.count(part) == 0);
    const norv::PartOutcome answer = part_answer();
    const bool sent = answer.kind == norv::PartOutcomeKind::sent;
    if (!recorder_ended) {
      if (new_part) {
        FUZZ_CHECK(part == *new_part);
        new_part.reset();
        if (answer.kind == norv::PartOutcomeKind::gone) ended = Ended::gone;
        (sent ? accepted : missing).insert(part);
        retry_due = ended == Ended::no && !missing.empty();
      } else {
        FUZZ_CHECK(retry_due && part == *missing.begin());
        retry_due = false;
        // A 409 to a retry while recording is one more failure.
        if (sent) {
          missing.erase(part);
          accepted.insert(part);
        }
      }
      return answer;
    }
    FUZZ_CHECK(!pass.empty() && part == pass.front());
    pass.pop_front();
    if (answer.kind == norv::PartOutcomeKind::gone) ended = Ended::gone;
    if (answer.kind == norv::PartOutcomeKind::failed) last_error = answer.error;
    if (sent) {
      missing.erase(part);
      accepted.insert(part);
    }
    return answer;
  }

  norv::FinishOutcome send_finish(const norv::Json& body) {
    FUZZ_CHECK(recorder_ended && ended == Ended::no);
    FUZZ_CHECK(pass.empty() && missing.empty() && !finish_tried_in_pass);
    FUZZ_CHECK(accepted.size() == taken.size());
    if (after_conflict) {
      FUZZ_CHECK(body == norv::Json::object());
    } else {
      FUZZ_CHECK(body == norv::Json({{"parts", taken.size()}}));
      FUZZ_CHECK(body.at("parts").is_number_unsigned());
    }
    finish_tried_in_pass = true;
    switch (in.ConsumeIntegralInRange(0, 5)) {
      case 1: after_conflict = true; return {norv::FinishOutcomeKind::conflict, ""};
      case 2:
        last_error = "Norv answered 503 " + fuzz_utf8(in, 4);
        return {norv::FinishOutcomeKind::failed, last_error};
      case 3:
        ended = Ended::unbuildable;
        notice = "Sign in " + fuzz_utf8(in, 4);
        return {norv::FinishOutcomeKind::unbuildable, notice};
      default: ended = Ended::finished; return {norv::FinishOutcomeKind::done, ""};
    }
  }

  void sleep(std::chrono::seconds wait) {
    FUZZ_CHECK(recorder_ended && ended == Ended::no && pass.empty());
    // A pass with nothing missing has tried the finish.
    FUZZ_CHECK(!missing.empty() || finish_tried_in_pass);
    FUZZ_CHECK(passes < norv::RETRY_WAITS.size() && wait == norv::RETRY_WAITS[passes]);
    start_pass();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Service service(in);
  norv::UploadPorts ports{
      [&] { return service.next_chunk(); },
      [&](std::uint64_t part, const norv::AudioChunk& chunk) {
        return service.send_part(part, chunk);
      },
      [&](const norv::Json& body) { return service.send_finish(body); },
      [&](std::chrono::seconds wait) { service.sleep(wait); },
  };
  const norv::UploadEnd end = norv::run_part_upload(ports);

  FUZZ_CHECK(end.parts == service.taken.size() || service.ended == Ended::gone);
  FUZZ_CHECK(end.gone == (service.ended == Ended::gone));
  FUZZ_CHECK(end.finished == (service.ended == Ended::finished));
  switch (service.ended) {
    case Ended::gone:
    case Ended::finished: FUZZ_CHECK(!end.notice.has_value()); break;
    case Ended::unbuildable: FUZZ_CHECK(end.notice == service.notice); break;
    case Ended::no:
      // Every pass ran; the last one tried the finish when nothing was missing.
      FUZZ_CHECK(service.recorder_ended && service.passes == norv::RETRY_WAITS.size());
      FUZZ_CHECK(service.pass.empty());
      FUZZ_CHECK(!service.missing.empty() || service.finish_tried_in_pass);
      FUZZ_CHECK(end.notice == service.last_error + std::string(NOTES));
      break;
  }
  if (service.ended == Ended::finished) FUZZ_CHECK(service.accepted.size() == service.taken.size());
  return 0;
}
