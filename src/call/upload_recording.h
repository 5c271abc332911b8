// The upload task of one recording: sends its parts to the service as they come, retries
// what failed, finishes the meeting, then releases the recording. Runs on a task.
#pragma once

#include <cstdint>
#include <string>

#include "call/call_state.h"
#include "call/part_upload.h"
#include "server/server_state.h"

namespace norv {

// Ends by raising the stop flag, forgetting the recording if the slot still holds it,
// refreshing the pill, showing the one notification when not all of the recording
// arrived, and then counting itself out of `call.uploads`. `meeting_path` is the
// meeting's encoded path ("/api/meetings/{id}").
void upload_recording(Call& call, const Server& server, const std::string& meeting_path,
                      ChunkReceiver chunks, StopFlag stop);

// PUT {meeting_path}/parts/{part} with the part's bytes.
PartOutcome upload_recording_part(const Server& server, const std::string& meeting_path,
                                  std::uint64_t part, const AudioChunk& chunk);

// POST {meeting_path}/finish with the JSON body.
FinishOutcome finish_recording(const Server& server, const std::string& meeting_path,
                               const Json& body);

}  // namespace norv
