// The upload of one recording's parts, as a state machine over its ports: each part is
// sent as it comes, parts that fail stay pending and are sent again, and once the
// recorder has ended up to six final passes send what is missing and then the finish.
// Pure: the ports carry every request, the chunks and the pauses, so tests drive it with
// a fake service and a fake clock. Runs on the upload task.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/json.h"
#include "call/recorder_channels.h"

namespace norv {

// What one part request came to.
enum class PartOutcomeKind {
  sent,    // 2xx: the service has the part
  gone,    // 409: the meeting takes no more parts
  failed,  // anything else; `error` says what
};

struct PartOutcome {
  PartOutcomeKind kind = PartOutcomeKind::sent;
  std::string error;  // for `failed`: "Can't reach Norv: ..." or "Norv answered ..."
};

// What one finish request came to.
enum class FinishOutcomeKind {
  done,         // 2xx: the recording is complete
  conflict,     // 409: later finishes send {}
  failed,       // no answer or another status; `error` says what
  unbuildable,  // the request could not be made (no server, not signed in); `error` says why
};

struct FinishOutcome {
  FinishOutcomeKind kind = FinishOutcomeKind::done;
  std::string error;
};

// Parts the service has not accepted yet, lowest number first.
using PendingParts = std::map<std::uint64_t, AudioChunk>;

// The pauses before the final passes.
inline constexpr std::array<std::chrono::seconds, 6> RETRY_WAITS{
    std::chrono::seconds(0),  std::chrono::seconds(2),  std::chrono::seconds(5),
    std::chrono::seconds(15), std::chrono::seconds(30), std::chrono::seconds(60)};

struct UploadPorts {
  // Blocks for the next part; none once the recorder has ended and every part was taken.
  std::function<std::optional<AudioChunk>()> next_chunk;
  std::function<PartOutcome(std::uint64_t part, const AudioChunk& chunk)> send_part;
  std::function<FinishOutcome(const Json& body)> send_finish;
  std::function<void(std::chrono::seconds)> sleep;
};

// How the upload ended. `notice` is the body of the one notification the user gets, when
// not all of the recording reached the service.
struct UploadEnd {
  bool finished = false;  // the service accepted the finish
  bool gone = false;      // the service said the meeting takes no more parts
  std::uint64_t parts = 0;
  std::optional<std::string> notice;
};

UploadEnd run_part_upload(const UploadPorts& ports);

// {"parts": n}, or {} once a finish was answered 409.
Json finish_body(std::uint64_t parts, bool after_conflict);

}  // namespace norv
