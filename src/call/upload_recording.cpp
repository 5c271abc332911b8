#include "call/upload_recording.h"

#include <thread>

#include "call/meeting_path.h"
#include "call/recording.h"
#include "manifest/answered_text.h"
#include "server/server_requests.h"

namespace norv {
namespace {

constexpr const char* INCOMPLETE_TITLE = "Your call's recording didn't all reach Norv";

// Sends one request of the upload and sorts its answer: 2xx, 409, or anything else with
// the sentence for it.
enum class Answer { unbuildable, ok, conflict, failed };
struct Sorted {
  Answer answer;
  std::string error;
};
Sorted send_and_sort(const Server& server, const char* method, const std::string& path,
                     const char* content_type, std::string body) {
  Result<HttpRequest> request = build_server_request(server, method, path);
  if (!request) return {Answer::unbuildable, request.error()};
  request->headers.emplace_back("content-type", content_type);
  request->body = std::move(body);
  Result<HttpResponse> response = server.client->send(*request);
  if (!response) return {Answer::failed, std::string(CANT_REACH_PREFIX) + response.error()};
  if (response->ok()) return {Answer::ok, {}};
  if (response->status == 409) return {Answer::conflict, {}};
  return {Answer::failed, answered_text(response->status)};
}

}  // namespace

PartOutcome upload_recording_part(const Server& server, const std::string& meeting_path,
                                  std::uint64_t part, const AudioChunk& chunk) {
  // The part is copied into the request, so it stays for a retry.
  Sorted sent = send_and_sort(server, "PUT", meeting_part_path(meeting_path, part),
                              "application/octet-stream", std::string(chunk.begin(), chunk.end()));
  switch (sent.answer) {
    case Answer::ok: return {PartOutcomeKind::sent, {}};
    case Answer::conflict: return {PartOutcomeKind::gone, {}};
    case Answer::unbuildable:
    case Answer::failed: break;
  }
  return {PartOutcomeKind::failed, sent.error};
}

FinishOutcome finish_recording(const Server& server, const std::string& meeting_path,
                               const Json& body) {
  Sorted sent = send_and_sort(server, "POST", meeting_path + "/finish", "application/json",
                              to_compact_json(body));
  switch (sent.answer) {
    case Answer::ok: return {FinishOutcomeKind::done, {}};
    case Answer::conflict: return {FinishOutcomeKind::conflict, {}};
    case Answer::unbuildable: return {FinishOutcomeKind::unbuildable, sent.error};
    case Answer::failed: break;
  }
  return {FinishOutcomeKind::failed, sent.error};
}

void upload_recording(Call& call, const Server& server, const std::string& meeting_path,
                      ChunkReceiver chunks, StopFlag stop) {
  UploadPorts ports;
  ports.next_chunk = [&] { return chunks.receive(); };
  ports.send_part = [&](std::uint64_t part, const AudioChunk& chunk) {
    return upload_recording_part(server, meeting_path, part, chunk);
  };
  ports.send_finish = [&](const Json& body) {
    return finish_recording(server, meeting_path, body);
  };
  ports.sleep = [](std::chrono::seconds wait) { std::this_thread::sleep_for(wait); };
  UploadEnd end = run_part_upload(ports);

  // A recorder still running ends at its next send or at its next look at the flag.
  chunks.close();
  stop->store(true);
  forget_recording(call, stop);
  refresh_call_pill(call);
  if (end.notice && call.hooks.show_notification)
    call.hooks.show_notification(INCOMPLETE_TITLE, *end.notice);
  // Last, so that quitting, which waits for this count, never cuts off the notice.
  call.uploads.fetch_sub(1);
}

}  // namespace norv
