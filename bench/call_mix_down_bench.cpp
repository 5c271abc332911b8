// Call capture throughput: the capture callback for both sides of a call plus the 5-second
// mix-down, for 48 kHz stereo input. "x_realtime" is how many seconds of call one core
// handles per second (both sides, the mix and the 16-bit conversion).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "call/capture_callback.h"
#include "call/mix_down.h"

namespace norv {
namespace {

constexpr std::uint32_t RATE = 48000;
constexpr unsigned CHANNELS = 2;
constexpr std::size_t BLOCK_FRAMES = 480;  // 10 ms, a typical block of the sound server
constexpr double CHUNK_SECONDS = 5.0;

template <class Sample>
Sample sample_of(double x);
template <>
float sample_of<float>(double x) {
  return static_cast<float>(x);
}
template <>
std::int16_t sample_of<std::int16_t>(double x) {
  return static_cast<std::int16_t>(x * 32767);
}

template <class Sample>
std::vector<Sample> tone_block(double hertz) {
  std::vector<Sample> block(BLOCK_FRAMES * CHANNELS);
  for (std::size_t i = 0; i < BLOCK_FRAMES; ++i) {
    const double x = 0.3 * std::sin(2 * M_PI * hertz * static_cast<double>(i) / RATE);
    block[2 * i] = sample_of<Sample>(x);
    block[2 * i + 1] = sample_of<Sample>(-x);
  }
  return block;
}

template <class Sample>
void capture_and_mix(benchmark::State& state) {
  const auto mic_block = tone_block<Sample>(1000);
  const auto speaker_block = tone_block<Sample>(440);
  CaptureState microphone = make_capture_state(CHANNELS, RATE);
  CaptureState speaker = make_capture_state(CHANNELS, RATE);
  const auto blocks = static_cast<std::size_t>(CHUNK_SECONDS * RATE / BLOCK_FRAMES);
  std::vector<float> chunk;
  for (auto _ : state) {
    for (std::size_t b = 0; b < blocks; ++b) {
      on_call_samples(microphone, std::span<const Sample>(mic_block));
      on_call_samples(speaker, std::span<const Sample>(speaker_block));
    }
    chunk.clear();
    {
      std::lock_guard lock(microphone.queue->mutex);
      microphone.queue->samples.take_all(chunk);
    }
    mix_speaker_into(chunk, *speaker.queue);
    AudioChunk bytes = encode_pcm16(chunk);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["x_realtime"] =
      benchmark::Counter(CHUNK_SECONDS, benchmark::Counter::kIsIterationInvariantRate);
}

template <class Sample>
void callback_only(benchmark::State& state) {
  const auto block = tone_block<Sample>(1000);
  CaptureState capture = make_capture_state(CHANNELS, RATE);
  std::vector<float> drained;
  for (auto _ : state) {
    for (std::size_t b = 0; b < 100; ++b) on_call_samples(capture, std::span<const Sample>(block));
    drained.clear();
    std::lock_guard lock(capture.queue->mutex);
    capture.queue->samples.take_all(drained);
  }
  // 100 blocks of 10 ms: one second of one stream per iteration.
  state.counters["x_realtime"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(capture_and_mix<float>)->Name("call_f32_48k_stereo_both_sides_and_mix");
BENCHMARK(capture_and_mix<std::int16_t>)->Name("call_i16_48k_stereo_both_sides_and_mix");
BENCHMARK(callback_only<float>)->Name("callback_f32_48k_stereo_one_stream");
BENCHMARK(callback_only<std::int16_t>)->Name("callback_i16_48k_stereo_one_stream");

}  // namespace
}  // namespace norv

BENCHMARK_MAIN();
