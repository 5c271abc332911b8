/*
 * Turns one interval's 16 kHz float samples into chunk bytes. fill_silence pads the chunk from
 * elapsed time and the samples already sent, mix_speaker_into adds the speaker ring onto it, and
 * encode_pcm16 writes each clamped, scaled value as two little-endian bytes.
 */
#include "call/mix_down.h"

#include <algorithm>
#include <cmath>

namespace norv {

std::int16_t pcm16_from_float(float x) {
  if (std::isnan(x)) return 0;
  const float scaled = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(scaled);  // the conversion truncates towards zero
}

AudioChunk encode_pcm16(std::span<const float> samples) {
  AudioChunk bytes(samples.size() * 2);
  std::uint8_t* out = bytes.data();
  for (const float x : samples) {
    // The cast keeps the two's-complement bits: -1.0 gives -32767, which is 0x8001, written as
    // 0x01 then 0x80.
    const auto value = static_cast<std::uint16_t>(pcm16_from_float(x));
    *out++ = static_cast<std::uint8_t>(value & 0xFF);
    *out++ = static_cast<std::uint8_t>(value >> 8);
  }
  return bytes;
}

std::uint64_t silence_target(std::chrono::nanoseconds elapsed) {
  const double seconds = static_cast<double>(elapsed.count()) / 1e9;
  const double due = seconds * CALL_SAMPLE_RATE;
  const auto samples = due > 0.0 ? static_cast<std::uint64_t>(due) : std::uint64_t{0};
  const auto slack = static_cast<std::uint64_t>(CALL_SAMPLE_RATE);
  // Example: 3.5 s elapsed is 56000 samples due; minus 16000 slack the target is 40000. Under one
  // second the target is 0.
  return samples > slack ? samples - slack : 0;
}

void fill_silence(std::vector<float>& chunk, std::uint64_t total,
                  std::chrono::nanoseconds elapsed) {
  const std::uint64_t target = silence_target(elapsed);
  const std::uint64_t have = total + chunk.size();
  if (have < target) chunk.resize(chunk.size() + (target - have), 0.0f);
}

void mix_speaker_into(std::vector<float>& chunk, SampleRing& speaker) {
  std::lock_guard lock(speaker.mutex);
  FloatRing& ring = speaker.samples;
  for (std::size_t i = 0; i < chunk.size() && !ring.empty(); ++i) {
    chunk[i] += ring.front();
    ring.pop_front();
  }
  if (ring.size() > SPEAKER_CARRY_LIMIT) ring.drop_front(ring.size() - SPEAKER_CARRY_LIMIT);
}

}  // namespace norv
