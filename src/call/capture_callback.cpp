/*
 * Converts captured blocks to one mono float stream at 16 kHz: each frame's channels are averaged,
 * then frames are averaged again between output points spaced step = rate / 16000 frames apart.
 * sum, count and phase live in the state, so an averaging window can span callbacks.
 */
#include "call/capture_callback.h"

namespace norv {
namespace {

template <class Sample>
void push_converted(CaptureState& state, std::span<const Sample> block) {
  // The ring's lock is held for the whole block.
  std::lock_guard lock(state.queue->mutex);
  FloatRing& out = state.queue->samples;
  const unsigned channels = state.channels == 0 ? 1 : state.channels;
  const float channel_count = static_cast<float>(channels);
  unsigned channel = 0;
  float frame_sum = 0.0f;
  for (const Sample x : block) {
    frame_sum += sample_to_float(x);
    if (channel == channels - 1) {
      state.sum += frame_sum / channel_count;
      state.count += 1;
      state.phase += 1.0;
      frame_sum = 0.0f;
      // At 48000 Hz step is 3.0, so every third frame pushes the mean of three; at 44100 Hz step
      // is 2.75625 and the leftover phase carries over, so groups are mostly three frames and
      // sometimes two.
      if (state.phase >= state.step) {
        state.phase -= state.step;
        out.push_back(state.sum / static_cast<float>(state.count));
        state.sum = 0.0f;
        state.count = 0;
      }
      channel = 0;
    } else {
      ++channel;
    }
  }
}

}  // namespace

CaptureState make_capture_state(unsigned channels, std::uint32_t sample_rate) {
  CaptureState state;
  state.queue = std::make_shared<SampleRing>();
  state.channels = channels == 0 ? 1 : channels;
  state.step = static_cast<double>(sample_rate) / 16000.0;
  return state;
}

void push_call_samples(CaptureState& state, std::span<const float> block) {
  push_converted(state, block);
}

void on_call_samples(CaptureState& state, std::span<const float> block) {
  push_converted(state, block);
}
void on_call_samples(CaptureState& state, std::span<const std::int32_t> block) {
  push_converted(state, block);
}
void on_call_samples(CaptureState& state, std::span<const std::int16_t> block) {
  push_converted(state, block);
}
void on_call_samples(CaptureState& state, std::span<const std::uint16_t> block) {
  push_converted(state, block);
}

}  // namespace norv
