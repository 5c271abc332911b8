/*
 * Sends one chunk per 5 s step of a grid fixed at the loop's start. Between steps it sleeps in 100
 * ms naps so a stop is seen quickly. Each step drains the primary ring under its lock, pads it
 * with silence or mixes in the speaker, and sends the PCM16 bytes.
 */
#include "call/chunk_loop.h"

#include <thread>
#include <vector>

#include "call/mix_down.h"

namespace norv {

RecorderClock system_recorder_clock() {
  return RecorderClock{
      [] { return std::chrono::steady_clock::now(); },
      [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
  };
}

void run_chunk_loop(const ChunkSources& sources, const std::atomic<bool>& stop, ChunkSender& chunks,
                    const RecorderClock& clock) {
  const auto start = clock.now();
  auto deadline = start + CHUNK_INTERVAL;
  std::uint64_t total = 0;
  std::vector<float> samples;
  for (;;) {
    bool stopping = stop.load();
    // The flag is read before the first nap, so a stop raised during the last step skips the wait,
    // and the final chunk still goes out.
    while (!stopping && clock.now() < deadline) {
      clock.sleep(STOP_POLL);
      stopping = stop.load();
    }
    // A late interval is not skipped: the grid stays fixed and the next wait is shorter.
    deadline += CHUNK_INTERVAL;

    samples.clear();
    {
      std::lock_guard lock(sources.primary->mutex);
      sources.primary->samples.take_all(samples);
    }
    if (sources.microphone_missing) fill_silence(samples, total, clock.now() - start);
    if (sources.secondary) mix_speaker_into(samples, *sources.secondary);

    if (!samples.empty() && !chunks.send(encode_pcm16(samples))) return;
    if (stopping) return;
    // Counted only after a send, so fill_silence compares the time elapsed against what has really
    // gone out.
    total += samples.size();
  }
}

}  // namespace norv
