// The recorder's loop after a successful start: every 5 s on a fixed grid it takes what
// was captured, mixes the two sides and sends one AudioChunk, until the stop flag is seen
// (within 100 ms) or the chunk channel is closed. Runs on the recorder thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

#include "call/recorder_channels.h"
#include "call/sample_ring.h"

namespace norv {

// Time as the loop sees it; tests drive it by hand.
struct RecorderClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

RecorderClock system_recorder_clock();

struct ChunkSources {
  SharedSampleRing primary;         // the microphone's ring, or the speaker's when it is missing
  SharedSampleRing secondary;       // the speaker's ring when both sides opened, else null
  bool microphone_missing = false;  // pad with silence so the parts keep up with time
};

inline constexpr std::chrono::seconds CHUNK_INTERVAL{5};
inline constexpr std::chrono::milliseconds STOP_POLL{100};

void run_chunk_loop(const ChunkSources& sources, const std::atomic<bool>& stop, ChunkSender& chunks,
                    const RecorderClock& clock);

}  // namespace norv
