// The capture callback: converts a device's interleaved samples to float, averages each
// frame's channels and decimates to 16 kHz into the capture's SampleRing. Runs on the
// audio library's thread; takes the ring's lock once per block.
#pragma once

#include <cstdint>
#include <span>

#include "call/sample_ring.h"

namespace norv {

// Owned by one capture callback; sum, count and phase carry over from block to block.
struct CaptureState {
  SharedSampleRing queue;   // where the 16 kHz output samples go
  unsigned channels = 1;    // samples per input frame, at least 1
  double step = 1.0;        // input frames per output sample: device rate / 16000
  double phase = 0.0;       // frames counted towards the next output sample
  float sum = 0.0f;         // sum of the mono values since the last output sample
  std::uint32_t count = 0;  // frames in `sum`
};

// A fresh state for a device with `channels` channels (0 counts as 1) at `sample_rate` Hz.
CaptureState make_capture_state(unsigned channels, std::uint32_t sample_rate);

// One block of interleaved samples, by the device's format. A block that ends inside a
// frame drops that partial frame; the next block starts on the first channel.
void on_call_samples(CaptureState& state, std::span<const float> block);
void on_call_samples(CaptureState& state, std::span<const std::int32_t> block);
void on_call_samples(CaptureState& state, std::span<const std::int16_t> block);
void on_call_samples(CaptureState& state, std::span<const std::uint16_t> block);

// The shared body: samples already converted to float.
void push_call_samples(CaptureState& state, std::span<const float> block);

// The per-format conversions to float (f32 is unchanged).
inline float sample_to_float(std::int32_t x) { return static_cast<float>(x) * 0x1p-31f; }
inline float sample_to_float(std::int16_t x) { return static_cast<float>(x) * 0x1p-15f; }
inline float sample_to_float(std::uint16_t x) {
  return static_cast<float>(static_cast<std::int32_t>(x) - 32768) * 0x1p-15f;
}
inline float sample_to_float(float x) { return x; }

}  // namespace norv
