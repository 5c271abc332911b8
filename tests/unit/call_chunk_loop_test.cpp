#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "call/chunk_loop.h"

namespace norv {
namespace {

using std::chrono::milliseconds;
using Instant = std::chrono::steady_clock::time_point;

// Time that moves only when the loop sleeps; actions run once their time has come.
struct FakeTime {
  Instant now{};
  std::multimap<milliseconds, std::function<void()>> actions;
  std::vector<milliseconds> pause_override;  // lengths of the next sleeps, if set

  RecorderClock clock() {
    return RecorderClock{[this] { return now; },
                         [this](milliseconds pause) {
                           if (!pause_override.empty()) {
                             pause = pause_override.front();
                             pause_override.erase(pause_override.begin());
                           }
                           now += pause;
                           run_due();
                         }};
  }
  void at(milliseconds when, std::function<void()> action) {
    actions.emplace(when, std::move(action));
  }
  milliseconds elapsed() const {
    return std::chrono::duration_cast<milliseconds>(now.time_since_epoch());
  }
  void run_due() {
    while (!actions.empty() && actions.begin()->first <= elapsed()) {
      auto action = std::move(actions.begin()->second);
      actions.erase(actions.begin());
      action();
    }
  }
};

void push(SampleRing& ring, std::size_t count, float value) {
  std::lock_guard lock(ring.mutex);
  for (std::size_t i = 0; i < count; ++i) ring.samples.push_back(value);
}

struct LoopRun {
  SharedSampleRing microphone = std::make_shared<SampleRing>();
  SharedSampleRing speaker = std::make_shared<SampleRing>();
  std::atomic<bool> stop{false};
  FakeTime time;
  std::vector<AudioChunk> chunks;
  milliseconds ended_at{};

  void run(bool with_microphone, bool with_speaker) {
    ChunkSources sources;
    sources.primary = with_microphone ? microphone : speaker;
    sources.secondary = with_microphone && with_speaker ? speaker : nullptr;
    sources.microphone_missing = !with_microphone;
    auto [sender, receiver] = make_chunk_channel();
    run_chunk_loop(sources, stop, sender, time.clock());
    ended_at = time.elapsed();
    sender.close();
    while (auto chunk = receiver.receive()) chunks.push_back(std::move(*chunk));
  }
};

std::vector<std::int16_t> samples_of(const AudioChunk& chunk) {
  std::vector<std::int16_t> out(chunk.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(chunk[2 * i] | (chunk[2 * i + 1] << 8));
  }
  return out;
}

bool all_zero(const AudioChunk& chunk) {
  return std::all_of(chunk.begin(), chunk.end(), [](std::uint8_t b) { return b == 0; });
}

TEST(ChunkLoop, FillsSilenceWhenTheMicrophoneIsMissing) {
  struct Case {
    milliseconds stop_at;
    std::vector<std::size_t> samples;  // per chunk
  };
  const Case cases[] = {
      // A chunk taken at 5.0 s is 64 000 zeros; the stop at 5.05 s is seen at 5.1 s, when
      // 81 600 − 16 000 are due.
      {milliseconds(5050), {64000, 1600}},
      // Stopped at 3.5 s: the only chunk is 40 000 zeros.
      {milliseconds(3500), {40000}},
      // Stopped before one second has passed: nothing is due and nothing is sent.
      {milliseconds(900), {}},
  };
  for (const auto& c : cases) {
    LoopRun run;
    run.time.at(c.stop_at, [&] { run.stop = true; });
    run.run(/*with_microphone=*/false, /*with_speaker=*/true);
    ASSERT_EQ(run.chunks.size(), c.samples.size()) << c.stop_at.count();
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
      EXPECT_EQ(run.chunks[i].size(), 2 * c.samples[i]) << c.stop_at.count() << " chunk " << i;
      EXPECT_TRUE(all_zero(run.chunks[i]));
    }
  }
}

TEST(ChunkLoop, SilenceFillCountsWhatTheSpeakerSent) {
  LoopRun run;
  // The speaker delivers 30 000 samples by 5 s (less than due), then 90 000 by 10 s.
  run.time.at(milliseconds(2000), [&] { push(*run.speaker, 30000, 0.5f); });
  run.time.at(milliseconds(7000), [&] { push(*run.speaker, 90000, 0.25f); });
  run.time.at(milliseconds(10000), [&] { run.stop = true; });
  run.run(false, true);
  ASSERT_EQ(run.chunks.size(), 2u);
  auto first = samples_of(run.chunks[0]);
  ASSERT_EQ(first.size(), 64000u);
  EXPECT_EQ(first[29999], 16383);
  EXPECT_EQ(first[30000], 0);  // zeros follow the speaker's samples
  // 64 000 sent, 90 000 more arrived: above the 144 000 due at 10 s, so no padding.
  EXPECT_EQ(run.chunks[1].size(), 2u * 90000);
}

TEST(ChunkLoop, MixesTheSpeakerOntoTheMicrophoneAndCarriesAtMostOneSecond) {
  LoopRun run;
  run.time.at(milliseconds(1000), [&] {
    push(*run.microphone, 1000, 0.25f);
    // 30 000 speaker samples numbered by their value so the survivors can be recognised.
    std::lock_guard lock(run.speaker->mutex);
    for (int k = 0; k < 30000; ++k) run.speaker->samples.push_back(static_cast<float>(k));
  });
  run.time.at(milliseconds(5000), [&] { run.stop = true; });
  run.run(true, true);

  ASSERT_EQ(run.chunks.size(), 1u);
  auto chunk = samples_of(run.chunks[0]);
  ASSERT_EQ(chunk.size(), 1000u);  // the microphone's length, never the speaker's
  EXPECT_EQ(chunk[0], 8191);       // 0.25 + 0 → 0.25
  EXPECT_EQ(chunk[999], 32767);    // 0.25 + 999, clamped
  std::lock_guard lock(run.speaker->mutex);
  ASSERT_EQ(run.speaker->samples.size(), 16000u);
  EXPECT_EQ(run.speaker->samples.front(), 14000.0f);  // the newest 16 000 stay
}

TEST(ChunkLoop, SilentMicrophoneSendsNothing) {
  LoopRun run;
  run.time.at(milliseconds(4000), [&] { push(*run.speaker, 80000, 0.5f); });
  run.time.at(milliseconds(9000), [&] { push(*run.speaker, 80000, 0.5f); });
  run.time.at(milliseconds(12000), [&] { run.stop = true; });
  run.run(true, true);
  EXPECT_TRUE(run.chunks.empty());
  std::lock_guard lock(run.speaker->mutex);
  EXPECT_EQ(run.speaker->samples.size(), 16000u);
}

TEST(ChunkLoop, StopIsSeenWithinATenthOfASecondAndSendsTheShortLastChunk) {
  LoopRun run;
  // The microphone delivers 1 600 samples every 100 ms.
  for (int t = 100; t <= 20000; t += 100) {
    run.time.at(milliseconds(t), [&] { push(*run.microphone, 1600, 0.1f); });
  }
  run.time.at(milliseconds(7030), [&] { run.stop = true; });  // 2.03 s into the second interval
  run.run(true, false);
  EXPECT_LE(run.ended_at, milliseconds(7130));
  ASSERT_EQ(run.chunks.size(), 2u);
  EXPECT_EQ(run.chunks[0].size(), 2u * 80000);
  EXPECT_EQ(run.chunks[1].size(), 2u * 1600 * 21);  // 5.0 s to 7.1 s
}

TEST(ChunkLoop, StopWithNothingCapturedSendsNoChunk) {
  LoopRun run;
  run.time.at(milliseconds(1000), [&] { push(*run.microphone, 16000, 0.1f); });
  run.time.at(milliseconds(6000), [&] { run.stop = true; });
  run.run(true, true);
  ASSERT_EQ(run.chunks.size(), 1u);
  EXPECT_EQ(run.chunks[0].size(), 2u * 16000);
  EXPECT_EQ(run.ended_at, milliseconds(6000));
}

TEST(ChunkLoop, KeepsAFixedFiveSecondGridAfterALateInterval) {
  LoopRun run;
  // Every sample carries the time it arrived, so each chunk shows when it was cut.
  for (int t = 100; t <= 20000; t += 100) {
    run.time.at(milliseconds(t), [&, t] { push(*run.microphone, 1, static_cast<float>(t)); });
  }
  // The first sleep overruns to 7 s: the first chunk is late, the second is due at 10 s.
  run.time.pause_override = {milliseconds(7000)};
  // (A grid restarted at 7 s would cut at 12 s instead and send 70 and 40 samples.)
  run.time.at(milliseconds(11000), [&] { run.stop = true; });
  run.run(true, false);
  ASSERT_EQ(run.chunks.size(), 3u);
  EXPECT_EQ(run.chunks[0].size(), 2u * 70);  // up to 7.0 s
  EXPECT_EQ(run.chunks[1].size(), 2u * 30);  // 7.1 s to 10.0 s
  EXPECT_EQ(run.chunks[2].size(), 2u * 10);  // 10.1 s to the stop at 11.0 s
  EXPECT_EQ(run.ended_at, milliseconds(11000));
}

TEST(ChunkLoop, EndsWhenTheReceiverIsGone) {
  SharedSampleRing microphone = std::make_shared<SampleRing>();
  std::atomic<bool> stop{false};
  FakeTime time;
  time.at(milliseconds(1000), [&] { push(*microphone, 100, 0.1f); });
  auto [sender, receiver] = make_chunk_channel();
  receiver.close();
  ChunkSources sources;
  sources.primary = microphone;
  run_chunk_loop(sources, stop, sender, time.clock());
  EXPECT_EQ(time.elapsed(), milliseconds(5000));  // returned at its first send
  EXPECT_FALSE(stop.load());
}

}  // namespace
}  // namespace norv
