#include "call/upload_recording.h"

#include <thread>

#include "call/meeting_path.h"
#include "call/recording.h"
#include "server/server_requests.h"

namespace norv {
namespace {

constexpr const char* INCOMPLETE_TITLE = "Your call's recording didn't all reach Norv";

}  // namespace

PartOutcome upload_recording_part(const Server& server, const std::string& meeting_path,
                                  std::uint64_t part, const AudioChunk& chunk) {
  Result<HttpRequest> request =
      build_server_request(server, "PUT", meeting_part_path(meeting_path, part));
  if (!request) return {PartOutcomeKind::failed, request.error()};
  request->headers.emplace_back("content-type", "application/octet-stream");
  request->body = std::string(chunk.begin(), chunk.end());  // the part stays for a retry
  Result<HttpResponse> response = server.client->send(*request);
  if (!response)
    return {PartOutcomeKind::failed, std::string(CANT_REACH_PREFIX) + response.error()};
  if (response->ok()) return {PartOutcomeKind::sent, {}};
  if (response->status == 409) return {PartOutcomeKind::gone, {}};
  return {PartOutcomeKind::failed, answered_text(response->status)};
}

FinishOutcome finish_recording(const Server& server, const std::string& meeting_path,
                               const Json& body) {
  Result<HttpRequest> request = build_server_request(server, "POST", meeting_path + "/finish");
  if (!request) return {FinishOutcomeKind::unbuildable, request.error()};
  request->headers.emplace_back("content-type", "application/json");
  request->body = to_compact_json(body);
  Result<HttpResponse> response = server.client->send(*request);
  if (!response)
    return {FinishOutcomeKind::failed, std::string(CANT_REACH_PREFIX) + response.error()};
  if (response->ok()) return {FinishOutcomeKind::done, {}};
  if (response->status == 409) return {FinishOutcomeKind::conflict, {}};
  return {FinishOutcomeKind::failed, answered_text(response->status)};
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
