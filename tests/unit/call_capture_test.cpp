/*
 * Tests the call-audio capture path and the code around it. Interleaved samples pushed into a
 * CaptureState are mixed to mono, averaged down to 16 kHz and queued behind a mutex.
 * pcm16_from_float and encode_pcm16 turn those floats into 16-bit bytes. start_report turns
 * device-failure reasons into a notice or an error. The helpers build a fresh state, feed blocks
 * to it in order and then drain its queue.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "call/capture_callback.h"
#include "call/mix_down.h"
#include "call/recorder.h"

namespace norv {
namespace {

// Reads the queue under its mutex, the same lock the capture side's queue is guarded by, and
// collects every output sample produced so far.
std::vector<float> drain(CaptureState& state) {
  std::vector<float> out;
  std::lock_guard lock(state.queue->mutex);
  state.queue->samples.take_all(out);
  return out;
}

// Feeds all blocks to one state in order, so partial sums, count and phase carry across block
// boundaries. If keep is given, the state is copied out before draining so a test can inspect
// phase and count afterwards.
template <class Sample>
std::vector<float> run_blocks(unsigned channels, std::uint32_t rate,
                              const std::vector<std::vector<Sample>>& blocks,
                              CaptureState* keep = nullptr) {
  CaptureState state = make_capture_state(channels, rate);
  for (const auto& block : blocks) on_call_samples(state, std::span<const Sample>(block));
  if (keep) *keep = state;
  return drain(state);
}

TEST(CaptureCallback, DecimatesToSixteenKilohertz) {
  struct Case {
    const char* name;
    unsigned channels;
    std::uint32_t rate;
    std::vector<std::vector<float>> blocks;
    std::vector<float> expected;
  };
  const Case cases[] = {
      // Step 3: each output is the mean of three frames, each frame the mean of L and R.
      {"48 kHz stereo",
       2,
       48000,
       {{0.1f, 0.3f, 0.2f, 0.4f, 0.3f, 0.5f, -0.5f, -0.3f, -1.0f, 0.0f, 0.0f, 0.0f}},
       {0.3f, -0.3f}},
      // Step 2.75625: three frames four times, then two.
      {"44.1 kHz mono",
       1,
       44100,
       {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
       {2.0f, 5.0f, 8.0f, 11.0f, 13.5f}},
      // Slower than 16 kHz: one output per frame, nothing interpolated.
      {"8 kHz mono", 1, 8000, {{0.1f, 0.2f, 0.3f}}, {0.1f, 0.2f, 0.3f}},
      // Zero channels counts as one: every sample is a frame.
      {"0 channels", 0, 16000, {{0.5f, -0.5f, 0.25f}}, {0.5f, -0.5f, 0.25f}},
      // A block ending inside a frame drops the partial frame; the next starts on the left.
      {"block ends inside a frame",
       2,
       16000,
       {{0.2f, 0.4f, 0.6f, 0.8f, 0.9f}, {0.1f, 0.3f}},
       {0.3f, 0.7f, 0.2f}},
      // sum, count and phase carry over between blocks.
      {"frames split over blocks", 1, 48000, {{0.3f, 0.6f}, {0.9f, 0.0f}}, {0.6f}},
  };
  // Each case runs on a fresh state, and the tolerance absorbs float rounding in the averaging.
  for (const auto& c : cases) {
    const auto out = run_blocks<float>(c.channels, c.rate, c.blocks);
    ASSERT_EQ(out.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_NEAR(out[i], c.expected[i], 1e-6) << c.name << " sample " << i;
    }
  }
}

// 44100 / 16000 gives a step of 2.75625. Four outputs of three frames each consume 12 frames
// against 4 × 2.75625 = 11.025, which leaves a phase of 0.975. A count of 0 means no frames are
// pending after the fourth output.
TEST(CaptureCallback, PhaseAfterFourTriplesAt44100) {
  CaptureState state;
  run_blocks<float>(1, 44100, {std::vector<float>(12, 0.0f)}, &state);
  EXPECT_NEAR(state.phase, 0.975, 1e-9);
  EXPECT_EQ(state.count, 0u);
  EXPECT_EQ(state.channels, 1u);
}

TEST(CaptureCallback, OutputRatesOverOneSecond) {
  struct Case {
    unsigned channels;
    std::uint32_t rate;
    std::size_t expected;
  };
  for (const Case c : {Case{2, 48000, 16000}, Case{1, 44100, 16000}, Case{2, 8000, 8000}}) {
    CaptureState state = make_capture_state(c.channels, c.rate);
    // rate / 100 frames times channels is 10 ms of audio, so 100 pushes make exactly one second.
    // At 8 kHz the output stays at 8000 because slower rates are never interpolated up.
    const std::vector<float> ten_ms(c.rate / 100 * c.channels, 0.1f);
    for (int i = 0; i < 100; ++i) push_call_samples(state, ten_ms);
    // Floating-point phase may leave the last output one frame short of the second.
    EXPECT_NEAR(static_cast<double>(drain(state).size()), static_cast<double>(c.expected), 1.0)
        << c.rate;
  }
}

// The cases show the scaling per type. Unsigned 16-bit is offset by 32768 and then divided by
// 32768. Signed 16-bit is divided by 32768. Signed 32-bit is divided by 2^31, so 1 << 30 gives
// 0.5.
TEST(CaptureCallback, ConvertsEachFormat) {
  // At 16 kHz mono each sample becomes one output sample, so the output is the conversion.
  EXPECT_EQ(run_blocks<std::uint16_t>(1, 16000, {{0, 32768, 65535}}),
            (std::vector<float>{-1.0f, 0.0f, 32767.0f / 32768.0f}));
  EXPECT_EQ(run_blocks<std::int16_t>(1, 16000, {{-32768, 0, 16384, 32767}}),
            (std::vector<float>{-1.0f, 0.0f, 0.5f, 32767.0f / 32768.0f}));
  EXPECT_EQ(
      run_blocks<std::int32_t>(1, 16000, {{std::numeric_limits<std::int32_t>::min(), 1 << 30, 0}}),
      (std::vector<float>{-1.0f, 0.5f, 0.0f}));
  // Float input passes through unclamped, so 1.5 stays 1.5.
  EXPECT_EQ(run_blocks<float>(1, 16000, {{1.5f, -0.25f}}), (std::vector<float>{1.5f, -0.25f}));
}

TEST(MixDown, ConvertsToSixteenBits) {
  struct Case {
    float in;
    std::int16_t out;
  };
  // The cases show symmetric clamping to ±32767 and scaling by 32767 truncated toward zero. For
  // example, 0.5 × 32767 = 16383.5 gives 16383, and 0.00002 gives about 0.66, which becomes 0. NaN
  // maps to 0 and the infinities clamp.
  const Case cases[] = {
      {1.5f, 32767},
      {1.0f, 32767},
      {-1.0f, -32767},
      {-1.5f, -32767},
      {0.00002f, 0},
      {-0.00002f, 0},
      {0.5f, 16383},
      {-0.5f, -16383},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32767},
  };
  for (const auto& c : cases) EXPECT_EQ(pcm16_from_float(c.in), c.out) << c.in;

  const std::vector<float> samples{-1.0f, 0.5f, 0.0f};
  // Bytes are little-endian: -32767 is 0x8001, giving 01 80, and 16383 is 0x3FFF, giving FF 3F.
  EXPECT_EQ(encode_pcm16(samples), (AudioChunk{0x01, 0x80, 0xFF, 0x3F, 0x00, 0x00}));
}

// The microphone reason comes first and the speaker reason second. With neither reason present the
// result is ok and empty. With one present it is ok and holds a notice.
TEST(RecorderStartReport, NamesWhatIsMissing) {
  const std::optional<std::string> none;
  auto both = start_report(none, none);
  ASSERT_TRUE(both.ok());
  EXPECT_FALSE(both->has_value());

  auto no_speaker = start_report(none, std::string("there's no speaker to record"));
  ASSERT_TRUE(no_speaker.ok());
  EXPECT_EQ(**no_speaker,
            "Norv can't record the others in the call (there's no speaker to record), so only "
            "your side is in the notes.");

  auto no_microphone = start_report(std::string("there's no microphone"), none);
  ASSERT_TRUE(no_microphone.ok());
  EXPECT_EQ(**no_microphone,
            "Norv can't use the microphone (there's no microphone), so only the others in the "
            "call are in the notes.");

  // When both devices fail the result is an error, and its text puts the speaker reason before the
  // microphone reason.
  auto neither =
      start_report(std::string("m"), std::string("PulseAudio or PipeWire isn't running"));
  ASSERT_FALSE(neither.ok());
  EXPECT_EQ(neither.error(),
            "Norv can't hear this computer: PulseAudio or PipeWire isn't running, and m.");
}

}  // namespace
}  // namespace norv
