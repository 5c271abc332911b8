// The recorder thread of one call recording: opens the microphone and the speaker's
// monitor, sends one start report, then sends an AudioChunk every 5 s until stopped.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "call/recorder_channels.h"

namespace norv {

// The body of the recorder thread. It ends after an error report, after the interval in
// which `stop` was seen, or when the chunk channel's receiver is gone; it then drops both
// captures and both senders, so the receiver sees the chunk channel close.
void run_recorder(StartSender start, std::shared_ptr<std::atomic<bool>> stop, ChunkSender chunks);

// The start report for what opened: each side's error text, or none when it opened.
RecorderStart start_report(const std::optional<std::string>& microphone_error,
                           const std::optional<std::string>& speaker_error);

}  // namespace norv
