/*
 * Runs the upload as a loop over its ports. While chunks arrive, each is sent under the next
 * number and a failed one joins the pending map; after every new part the lowest pending part gets
 * one more try. Once the channel ends, six passes with growing pauses resend what is pending. A
 * pass finishes only when nothing remains, and a 409 on any part ends everything at once.
 */
#include "call/part_upload.h"

namespace norv {
namespace {

constexpr std::string_view NOTES_FROM_WHAT_ARRIVED = ". Norv writes the notes from what arrived.";

}  // namespace

Json finish_body(std::uint64_t parts, bool after_conflict) {
  if (after_conflict) return Json::object();
  return Json{{"parts", parts}};
}

UploadEnd run_part_upload(const UploadPorts& ports) {
  UploadEnd end;
  PendingParts pending;
  // end.parts doubles as the next part number, so the finish reports how many parts were numbered.
  std::uint64_t& part = end.parts;

  // While recording: each new part once, then the lowest pending part once more.
  while (std::optional<AudioChunk> chunk = ports.next_chunk()) {
    PartOutcome outcome = ports.send_part(part, *chunk);
    if (outcome.kind == PartOutcomeKind::gone) {
      end.gone = true;
      return end;
    }
    if (outcome.kind == PartOutcomeKind::failed) pending.emplace(part, std::move(*chunk));
    ++part;
    if (!pending.empty()) {
      auto lowest = pending.begin();
      if (ports.send_part(lowest->first, lowest->second).kind == PartOutcomeKind::sent)
        pending.erase(lowest);
    }
  }

  // The recorder has ended: send what is missing, then the finish.
  std::string last_error;
  bool after_conflict = false;
  for (std::chrono::seconds wait : RETRY_WAITS) {
    if (wait.count() > 0) ports.sleep(wait);
    for (auto it = pending.begin(); it != pending.end();) {
      PartOutcome outcome = ports.send_part(it->first, it->second);
      if (outcome.kind == PartOutcomeKind::gone) {
        end.gone = true;
        return end;
      }
      if (outcome.kind == PartOutcomeKind::sent) {
        it = pending.erase(it);
      } else {
        last_error = outcome.error;
        ++it;
      }
    }
    // A pass that leaves parts pending skips the finish and goes on to the next pause.
    if (!pending.empty()) continue;

    FinishOutcome finish = ports.send_finish(finish_body(part, after_conflict));
    switch (finish.kind) {
      case FinishOutcomeKind::done: end.finished = true; return end;
      case FinishOutcomeKind::unbuildable: end.notice = finish.error; return end;
      case FinishOutcomeKind::conflict: after_conflict = true; break;
      case FinishOutcomeKind::failed: last_error = finish.error; break;
    }
  }
  // Reached when all six passes end without a done finish; the notice begins with the last error
  // seen, if any.
  end.notice = last_error + std::string(NOTES_FROM_WHAT_ARRIVED);
  return end;
}

}  // namespace norv
