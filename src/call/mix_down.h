// The recorder's mix-down of one interval: silence fill for a missing microphone, the
// speaker added onto the microphone, and the conversion to 16-bit PCM. Pure apart from
// the speaker ring's lock, which mix_speaker_into takes for its whole run.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "call/recorder_channels.h"
#include "call/sample_ring.h"

namespace norv {

inline constexpr double CALL_SAMPLE_RATE = 16000.0;
// Speaker samples (one second) that may wait in the speaker ring for the next chunk.
inline constexpr std::size_t SPEAKER_CARRY_LIMIT = 16000;

// Clamps to -1..1, scales by 32767 and truncates towards zero; NaN gives 0.
std::int16_t pcm16_from_float(float x);

// Two bytes per sample, low byte first.
AudioChunk encode_pcm16(std::span<const float> samples);

// The fewest samples that should have been sent after `elapsed`: one second behind.
std::uint64_t silence_target(std::chrono::nanoseconds elapsed);

// Appends zeros until `total` (samples sent before) plus the chunk reaches the target.
void fill_silence(std::vector<float>& chunk, std::uint64_t total, std::chrono::nanoseconds elapsed);

// Adds the speaker's oldest samples onto the chunk, one per chunk position, then trims the
// speaker ring to its newest SPEAKER_CARRY_LIMIT samples.
void mix_speaker_into(std::vector<float>& chunk, SampleRing& speaker);

}  // namespace norv
